// Toolbar resources and the image strips they draw from. A strip holds one image per button,
// side by side, at 32 bits per pixel with alpha; the images are drawn by code here, the
// variants (hot, pressed, disabled) derived from the normal strip.
#pragma once

#include <QByteArray>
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

// The bytes of an image stored as PNG data (kIdPngIfExist); empty for an id that names none.
QByteArray KoLoadPngResource(int pngId);

// The program's icon (icon 101) at size x size pixels.
QImage KoProgramIcon(int size);
