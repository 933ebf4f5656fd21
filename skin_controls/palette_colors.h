// The Windows system colours read from a Qt palette: the one mapping shared by the
// program (its colour answers without a skin library) and the skin library (its answers
// once a skin has set the application's palette).
#pragma once

#include <QColor>
#include <QPalette>

#include "core/ui_mgr.h"

namespace skin {

inline KoColorRef ToColorRef(const QColor& c) {
    return KoRgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                 static_cast<uint8_t>(c.blue()));
}

// 0 for an index that names no colour, as on Windows.
inline KoColorRef PaletteSysColor(const QPalette& p, int index) {
    using R = QPalette::ColorRole;
    auto role = [&](R r) { return ToColorRef(p.color(QPalette::Active, r)); };
    switch (index) {
        case kColorWindow:
            return role(R::Base);
        case kColorWindowText:
            return role(R::Text);
        case kColorMenu:
        case kColorMenuBar:
        case kColorScrollbar:
            return role(R::Window);
        case kColorMenuText:
        case kColorCaptionText:
            return role(R::WindowText);
        case kColorBtnFace:
            return role(R::Button);
        case kColorBtnText:
            return role(R::ButtonText);
        case kColorBtnShadow:
            return role(R::Dark);
        case kColorBtnHighlight:
            return role(R::Light);
        case kColor3dDkShadow:
        case kColorWindowFrame:
            return role(R::Shadow);
        case kColor3dLight:
            return role(R::Midlight);
        case kColorHighlight:
        case kColorMenuHilight:
        case kColorActiveCaption:
        case kColorGradientActiveCaption:
            return role(R::Highlight);
        case kColorHighlightText:
            return role(R::HighlightedText);
        case kColorGrayText:
        case kColorInactiveCaptionText:
            return ToColorRef(p.color(QPalette::Disabled, R::Text));
        case kColorInfoBk:
            return role(R::ToolTipBase);
        case kColorInfoText:
            return role(R::ToolTipText);
        case kColorHotLight:
            return role(R::Link);
        case kColorBackground:
        case kColorAppWorkspace:
        case kColorActiveBorder:
        case kColorInactiveBorder:
        case kColorInactiveCaption:
        case kColorGradientInactiveCaption:
            return role(R::Mid);
        default:
            return 0;
    }
}

}  // namespace skin
