#pragma once
// The buttons of the main window's toolbars: what each tool button stands for, and the
// program's own button pictures.

#include <QtCore/QString>
#include <QtGui/QIcon>
#include <array>
#include <optional>

namespace lumora::toolbars {

// A button of the tools toolbar (`Toolbar2`), in button order (index 1 to 13).
struct ToolButton {
    const char* key;
    const char* tooltip;
    int image;             // picture number of the tools pictures
    const char* toolName;  // the document's ToolName it sets, or null: left as it is
};

inline constexpr int kEffectsButton = 12;  // "Effcts"

const std::array<ToolButton, 13>& toolButtons();

// The ToolName a button key sets, or nullopt for a key that sets none ("Polygon").
std::optional<QString> toolNameForKey(const QString& key);
// The options page a button (1-based) brings to the front, or nullopt (effects, polygon).
std::optional<int> optionsPageOf(int buttonIndex);

// The main toolbar's (`Toolbar1`) buttons 1 to 10: picture number, 0 for a placeholder.
inline constexpr std::array<int, 10> kMainButtonImages = {1, 2, 3, 0, 4, 0, 5, 6, 0, 7};

enum class Pictures { Main, Tools, Effects };
// The picture of a button, drawn by the program (numbers as in the tables above).
QIcon picture(Pictures set, int image);

}  // namespace lumora::toolbars
