#pragma once
// The main window's gradient caption.

class QWidget;

namespace lumora::modGradient {

void HookCaption(QWidget* window);
void UnhookCaption(QWidget* window);

}  // namespace lumora::modGradient
