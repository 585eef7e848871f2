// The document window's menu commands that open the effect and fill dialogs.
#include "imageapp/document/document_window.h"
#include "imageapp/effects/cell_dialogs.h"
#include "imageapp/effects/color_dialogs.h"
#include "imageapp/effects/drip_dialog.h"
#include "imageapp/effects/effect_dialog.h"
#include "imageapp/effects/fill_dialogs.h"
#include "imageapp/effects/insert_image_dialog.h"
#include "imageapp/effects/mix_dialog.h"
#include "imageapp/effects/progress.h"
#include "imageapp/effects/typical_dialog.h"
#include "imageapp/effects/video_feedback_dialog.h"
#include "imageapp/effects/waving_dialogs.h"
#include "imageapp/effects/wobbly_dialog.h"

namespace lumora::effects {

namespace {

// The undo state is saved before the form is fetched and shown, so it precedes anything the dialog
// draws. It is saved on opening, which means cancelling the dialog doesn't prevent it.
template <class T>
void modal(bool takeUndo) {
    if (takeUndo) mdlMain::SaveUndo();
    ShowModal(*Form<T>());
}

// Unlike modal(), this has no undo switch and doesn't call SaveUndo.
template <class T>
void modeless() {
    ShowModeless(*Form<T>());
}

}  // namespace

// A command is dropped while an operation is running. The test comes first so that SaveUndo can't
// run in the middle of one.
void Launch(EffectCommand command) {
    if (OperationGuard::running()) return;
    // The argument to modal() decides whether opening saves an undo state: Grid passes true,
    // Gradient false. A new command needs its own case, because without a default an unlisted
    // value does nothing.
    switch (command) {
        case EffectCommand::InsertImage:
            return modal<frmEffectsInsertImage>(true);
        case EffectCommand::Invert:
            return modal<frmEffectsInvert>(true);
        case EffectCommand::Mix:
            return modal<frmEffectsMix>(true);
        case EffectCommand::Drip:
            return modal<frmEffectsDrip>(true);
        case EffectCommand::Typical:
            return modal<frmEffectsTypical>(true);
        case EffectCommand::VideoFeedback:
            return modal<frmEffectsVideoFeedback>(true);
        case EffectCommand::Circlize:
            return modal<frmEffectsCirclize>(true);
        case EffectCommand::Wobbly:
            return modal<frmEffectsWobbly>(true);
        case EffectCommand::Waveing:
            return modal<frmEffectsWaveing>(false);
        case EffectCommand::StainedGlass:
            return modal<frmEffectsStainedGlass>(false);
        case EffectCommand::RoundWobbly:
            return modal<frmEffectsWobbly2>(false);
        case EffectCommand::Grid:
            return modal<frmEditGrid>(true);
        case EffectCommand::Gradient:
            return modal<frmGradient>(false);
        case EffectCommand::Brithnest:
            // Brithnest and Contrast are the two commands opened modeless.
            return modeless<frmBrithnest>();
        case EffectCommand::Contrast:
            return modeless<frmContrast>();
    }
}

}  // namespace lumora::effects
