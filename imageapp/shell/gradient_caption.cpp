#include "imageapp/shell/gradient_caption.h"

namespace lumora::modGradient {

void HookCaption(QWidget*) {}
void UnhookCaption(QWidget*) {}

}  // namespace lumora::modGradient
