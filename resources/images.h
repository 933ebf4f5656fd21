// Toolbar resources and the image strips they draw from. A strip holds one image per button,
// side by side, at 32 bits per pixel with alpha; the images are drawn by code here, the
// variants (hot, pressed, disabled) derived from the normal strip.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <vector>

struct KoToolbarResource {
    int id = 0;
    int bitmapId = 0;  // the strip of its normal images
    QSize button;      // the size of one image
    std::vector<int> commands;  // 0 stands for a separator, which takes no image

    // The number of images: one per command that is not a separator.
    int ImageCount() const;
};

// The toolbar of an id; null for an id that names none.
const KoToolbarResource* KoFindToolbar(int toolbarId);

// The image strip of a bitmap id; a null image for an id that names none. Besides the toolbars'
// strips: 301 the track list's playing marks (playing, paused, stopped and one unused, 16 pixels
// each) and 303 its encoding marks (success, failure and 20 frames of a spinner).
QImage KoLoadBitmap(int bitmapId);
// The same with the player's glyphs (strip kIdrPlayerToolbar) drawn in `ink`; other images keep
// their colours.
QImage KoLoadBitmap(int bitmapId, const QColor& ink);

// An image as a disabled button shows it: grey, at two fifths of its opacity (faint on light
// buttons and dark ones alike).
QImage KoDisabledImage(const QImage& normal);

// The dark ink the player's glyphs are drawn in by default.
QColor KoGlyphInk();
// The contrast ratio of two colours (1 to 21), by their relative luminance.
double KoContrastRatio(const QColor& a, const QColor& b);
// The contrast asked of graphics that must be seen (icons against what they stand on).
inline constexpr double kKoGraphicsContrast = 3.0;
// The ink for glyphs on buttons of a colour: the default dark ink where it stands out by the
// graphics contrast, else the buttons' text colour when that stands out more (dark skins).
QColor KoGlyphInkOn(const QColor& button, const QColor& buttonText);

// The bytes of an image stored as PNG data (kIdPngIfExist); empty for an id that names none.
QByteArray KoLoadPngResource(int pngId);

// The program's icon (icon 101) at size x size pixels.
QImage KoProgramIcon(int size);
