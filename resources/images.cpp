/*
 * Draws every toolbar, mark and icon image in code with QPainter, and describes the toolbars that
 * use them. Strip builds each image strip by giving each painter function its own clipped cell in
 * a single row. The hot, pressed and disabled toolbar variants are derived from the main strip by
 * per-pixel colour maps in Mapped. KoLoadBitmap picks the strip for an id; its overload with an
 * ink swaps the thread-local glyphInk that the player's painters read, then restores it.
 * KoFindToolbar serves the static toolbar table, whose command lists line up with the painter
 * lists, separators aside.
 */
#include "resources/images.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <functional>

#include "resources/resource_ids.h"

namespace {

// Built once on first call and kept for the program's life, so KoFindToolbar can hand out pointers
// into it. Each entry's non-separator commands match, in order, the cells of the strip
// KoLoadBitmap draws for its id: six for the main toolbar, one for the menu images, four for the
// track list, seven for the player and two for the destination toolbar. The player's 0 takes no
// cell, so Mute gets the Loud image and Unmute the Muted one.
const std::vector<KoToolbarResource>& Toolbars() {
    static const std::vector<KoToolbarResource> toolbars = {
        {kIdrMainToolbar,
         kIdrMainToolbar,
         QSize(41, 32),
         {kCmdAddFiles, kCmdAddFolder, kCmdRemoveSelected, kCmdRemoveAll, kCmdConvertChecked,
          kCmdConvertAll}},
        {kIdrMenuImages, kIdrMenuImages, QSize(16, 16), {kCmdShowLog}},
        {kIdrTrackListImages,
         kIdrTrackListImages,
         QSize(16, 16),
         {kCmdAddFiles, kCmdAddFolder, kCmdRemoveSelected, kCmdRemoveAll}},
        {kIdrPlayerToolbar,
         kIdrPlayerToolbar,
         QSize(22, 22),
         {kCmdMute, kCmdUnmute, 0, kCmdPrevious, kCmdPlayerPlay, kCmdPause, kCmdStop, kCmdNext}},
        {kIdrDestinationToolbar, kIdrDestinationToolbar, QSize(16, 16), {kCmdBrowseFolder, kCmdOpenOutputFolder}},
    };
    return toolbars;
}

using Painter = std::function<void(QPainter&)>;

// The default outline ink; KoGlyphInk returns it and KoGlyphInkOn prefers it whenever it meets the
// graphics contrast.
const QColor kInk(0x30, 0x3a, 0x46);
// The ink of the player's glyphs while a strip is drawn (KoLoadBitmap with an ink).
thread_local QColor glyphInk = kInk;
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kGreen(0x2e, 0x9d, 0x4f);
const QColor kRed(0xcf, 0x3b, 0x30);
const QColor kBlue(0x2d, 0x6f, 0xc4);
const QColor kFolder(0xe8, 0xb4, 0x3a);

// A closed outline through the points, filled.
void Shape(QPainter& p, std::initializer_list<QPointF> points, const QColor& edge, const QColor& fill) {
    // closeSubpath joins the last point back to the first, so callers list each corner once.
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    p.setPen(QPen(edge, 1.2));
    p.setBrush(fill);
    p.drawPath(path);
}

// A page whose top right corner is cut off by `fold` pixels; with r at (8.5,3.5) and size 18x24,
// the cut runs from (20.5,3.5) to (26.5,9.5).
void Page(QPainter& p, QRectF r) {
    const qreal fold = 6;
    Shape(p,
          {r.topLeft(),
           {r.right() - fold, r.top()},
           {r.right(), r.top() + fold},
           r.bottomRight(),
           r.bottomLeft()},
          kInk, kPaper);
    // The two lines draw the folded flap's edges inside the cut; the outline alone would show only
    // a bevelled corner.
    p.setPen(QPen(kInk, 1.2));
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Splits r into `rows` equal bands, each 2 pixels shorter than its step to leave a gap, with a
// text-like line across its middle. For a height of 21 and 3 rows the step is 7 and each band is 5
// high. A highlighted index outside 0..rows-1, such as -1, tints no row.
void Rows(QPainter& p, QRectF r, int rows, int highlighted) {
    const qreal step = r.height() / rows;
    for (int i = 0; i < rows; ++i) {
        const QRectF row(r.left(), r.top() + i * step, r.width(), step - 2);
        p.setPen(Qt::NoPen);
        p.setBrush(i == highlighted ? QColor(0xb7, 0xd3, 0xf6) : QColor(0xe4, 0xe8, 0xee));
        p.drawRect(row);
        p.setPen(QPen(kInk, 1.6));
        p.drawLine(QPointF(row.left() + 2, row.center().y()), QPointF(row.right() - 3, row.center().y()));
    }
}

// A round badge in the lower right corner with a sign drawn in white.
void Badge(QPainter& p, QColor color, const std::function<void(QPainter&, QPointF, qreal)>& sign) {
    // The centre and radius are set for the 41x32 cells of the main strip: the badge covers x 22.5
    // to 37.5 and y 15.5 to 30.5, inside the cell.
    const QPointF centre(30, 23);
    const qreal radius = 7.5;
    p.setPen(QPen(color.darker(130), 1));
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    // The sign's half-length is half the radius, 3.75 pixels, so a plus or cross stays well inside
    // the circle.
    sign(p, centre, radius * 0.5);
}

// Plus, Minus and Cross draw with the pen Badge has already set; they fit Badge's sign callback of
// centre and half-length.
void Plus(QPainter& p, QPointF c, qreal h) {
    p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
}
void Minus(QPainter& p, QPointF c, qreal h) {
    p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
}
void Cross(QPainter& p, QPointF c, qreal h) {
    p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
    p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
}

void AddFiles(QPainter& p) {
    Page(p, QRectF(8.5, 3.5, 18, 24));
    Badge(p, kGreen, Plus);
}

void AddFolder(QPainter& p) {
    Shape(p, {{5.5, 8.5}, {14.5, 8.5}, {17.5, 11.5}, {31.5, 11.5}, {31.5, 26.5}, {5.5, 26.5}},
          kFolder.darker(150), kFolder);
    Badge(p, kGreen, Plus);
}

void RemoveSelected(QPainter& p) {
    // Row 1, the middle of three, is highlighted to stand for a selection; RemoveAll passes -1 so
    // that no row is.
    Rows(p, QRectF(6, 5, 24, 21), 3, 1);
    Badge(p, kRed, Minus);
}

void RemoveAll(QPainter& p) {
    Rows(p, QRectF(6, 5, 24, 21), 3, -1);
    Badge(p, kRed, Cross);
}

// A sound wave and an arrow: the conversion.
void Wave(QPainter& p) {
    // Four quadratic segments, each 4 pixels wide, with control points alternating above (y 8) and
    // below (y 24) the midline. Segment 0 goes from (4,16) over (5,8) to (8,16), and segment 3
    // ends at (20,16), just left of the arrow that starts at x 21.
    QPainterPath wave;
    wave.moveTo(4, 16);
    for (int i = 0; i < 4; ++i) {
        const qreal x = 4 + i * 4;
        wave.quadTo(x + 1, i % 2 ? 24 : 8, x + 4, 16);
    }
    p.setPen(QPen(kBlue, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    Shape(p, {{21, 11}, {28, 11}, {28, 5}, {38, 16}, {28, 27}, {28, 21}, {21, 21}}, kGreen.darker(140),
          kGreen);
}

// The wave and arrow of ConvertAll with a small ticked box added in the lower left, which tells
// the two commands apart.
void ConvertChecked(QPainter& p) {
    Wave(p);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 21.5, 9, 9));
    p.setPen(QPen(kGreen.darker(120), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 26), QPointF(7.5, 28.5));
    p.drawLine(QPointF(7.5, 28.5), QPointF(11, 23.5));
}

void ConvertAll(QPainter& p) {
    Wave(p);
}

void LogPage(QPainter& p) {
    // Lines at y 6.5, 8.5, 10.5 and 12.5 (y from 6 to 12 by 2, plus half a pixel so a 1-pixel pen
    // falls on whole pixels) stand for text on the page.
    Page(p, QRectF(2.5, 1.5, 11, 13));
    p.setPen(QPen(kInk, 1));
    for (int y = 6; y <= 12; y += 2) p.drawLine(QPointF(4.5, y + 0.5), QPointF(11.5, y + 0.5));
}

// A small folder, closed, with three dots: choose a folder.
void BrowseFolder(QPainter& p) {
    Shape(p, {{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}, kFolder.darker(150), kFolder);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // Three dots at x 4.5, 8 and 11.5 across the folder's middle.
    for (qreal x : {4.5, 8.0, 11.5}) p.drawEllipse(QPointF(x, 9.5), 1.1, 1.1);
}

// An open folder with an arrow leaving it: show the folder.
void OpenFolderImage(QPainter& p) {
    // The back of the folder, slightly darker, is drawn first so that the front flap of the second
    // Shape covers its lower part.
    Shape(p, {{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {12.5, 5}, {12.5, 7.5}, {4, 7.5}, {1.5, 13.5}}, kFolder.darker(150),
          kFolder.darker(110));
    Shape(p, {{4, 7.5}, {15, 7.5}, {12.5, 13.5}, {1.5, 13.5}}, kFolder.darker(150), kFolder);
    p.setPen(QPen(kGreen.darker(120), 1.6, Qt::SolidLine, Qt::RoundCap));
    // The arrow's shaft runs up and right from the folder to (14,1.5), where two short strokes
    // form its head.
    p.drawLine(QPointF(9, 6), QPointF(14, 1.5));
    p.drawLine(QPointF(14, 1.5), QPointF(10.5, 1.5));
    p.drawLine(QPointF(14, 1.5), QPointF(14, 5));
}

// A round blue sign with a white "i".
void InfoSign(QPainter& p) {
    p.setPen(QPen(kBlue.darker(130), 1));
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.8), 1.3, 1.3);
    p.drawRoundedRect(QRectF(6.9, 7, 2.2, 5.8), 0.8, 0.8);
}

// Returns an image one cell high and painters.size() cells wide, with painter i drawn in cell i
// starting at x = i * cell width; an empty list gives a null image.
QImage Strip(QSize cell, const std::vector<Painter>& painters) {
    QImage image(cell.width() * static_cast<int>(painters.size()), cell.height(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < painters.size(); ++i) {
        // save and restore around each painter undo its translation, clip, pen and brush, so no
        // painter inherits another's state and each can draw in coordinates from (0,0).
        p.save();
        p.translate(static_cast<qreal>(i) * cell.width(), 0);
        // The clip keeps a painter that overshoots its cell from spilling into the next one.
        p.setClipRect(QRect(QPoint(0, 0), cell));
        painters[i](p);
        p.restore();
    }
    p.end();
    // Converted from premultiplied to plain ARGB32, because Mapped reads pixels as QRgb values
    // with straight alpha through QColor::fromRgba.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The player's buttons: glyphs of one ink (dark, unless the buttons are dark) centred in
// 22-pixel cells.
void Glyph(QPainter& p, std::initializer_list<QPointF> points) {
    // Edge and fill are both glyphInk, so the KoLoadBitmap overload with an ink recolours the
    // whole shape.
    Shape(p, points, glyphInk, glyphInk);
}

void Speaker(QPainter& p) {
    Glyph(p, {{3.5, 8.5}, {7.5, 8.5}, {12.5, 4.5}, {12.5, 17.5}, {7.5, 13.5}, {3.5, 13.5}});
}

void Loud(QPainter& p) {
    Speaker(p);
    p.setPen(QPen(glyphInk, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree: each arc starts at -60 degrees and sweeps 120,
    // a curve centred on the right side of its rectangle that bulges away from the speaker.
    p.drawArc(QRectF(9, 7, 6, 8), -60 * 16, 120 * 16);
    p.drawArc(QRectF(8, 4, 11, 14), -60 * 16, 120 * 16);
}

void Muted(QPainter& p) {
    Speaker(p);
    // The mute cross keeps kRed whatever ink is asked for, unlike the speaker under it.
    p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14.5, 8), QPointF(19.5, 14));
    p.drawLine(QPointF(14.5, 14), QPointF(19.5, 8));
}

// A 2.5 by 11 bar at x in glyphInk; Previous puts it to the left (4) of its two triangles and Next
// to the right (15.5).
void Bar(QPainter& p, qreal x) {
    p.setPen(Qt::NoPen);
    p.setBrush(glyphInk);
    p.drawRect(QRectF(x, 5.5, 2.5, 11));
}

void Previous(QPainter& p) {
    Bar(p, 4);
    Glyph(p, {{12.5, 5.5}, {12.5, 16.5}, {7, 11}});
    Glyph(p, {{18.5, 5.5}, {18.5, 16.5}, {13, 11}});
}

void Play(QPainter& p) {
    Glyph(p, {{7.5, 4.5}, {17.5, 11}, {7.5, 17.5}});
}

// Drawn as plain rectangles rather than through Glyph, but in glyphInk, so it still follows the
// chosen ink.
void Pause(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(glyphInk);
    p.drawRect(QRectF(6, 5, 3.5, 12));
    p.drawRect(QRectF(12.5, 5, 3.5, 12));
}

void Stop(QPainter& p) {
    Glyph(p, {{6, 6}, {16, 6}, {16, 16}, {6, 16}});
}

void Next(QPainter& p) {
    Glyph(p, {{3.5, 5.5}, {9, 11}, {3.5, 16.5}});
    Glyph(p, {{9.5, 5.5}, {15, 11}, {9.5, 16.5}});
    Bar(p, 15.5);
}

// The track list's marks, 16 pixels each.
void PlayingMark(QPainter& p) {
    Shape(p, {{4.5, 2.5}, {13.5, 8}, {4.5, 13.5}}, kGreen.darker(140), kGreen);
}

void PausedMark(QPainter& p) {
    p.setPen(QPen(kBlue.darker(140), 1));
    p.setBrush(kBlue);
    p.drawRect(QRectF(3.5, 3.5, 3, 9));
    p.drawRect(QRectF(9.5, 3.5, 3, 9));
}

void StoppedMark(QPainter& p) {
    Shape(p, {{3.5, 3.5}, {12.5, 3.5}, {12.5, 12.5}, {3.5, 12.5}}, kInk, QColor(0x8a, 0x94, 0xa0));
}

// Leaves its cell transparent; it fills the fourth, unused place of the playing marks.
void NoMark(QPainter&) {}

void SuccessMark(QPainter& p) {
    p.setPen(QPen(kGreen, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{3, 8.5}, {6.5, 12}, {13, 4}}));
}

void FailureMark(QPainter& p) {
    p.setPen(QPen(kRed, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(4, 12), QPointF(12, 4));
}

// Frame `frame` of 20 of the spinner: a faint ring with a bright arc a little further on each time.
Painter SpinnerFrame(int frame) {
    // The arc starts at 90 - 18 * frame degrees and sweeps 100 degrees clockwise (a negative
    // span). Frame 0 starts at the top and frame 5 at 0 degrees, and the 20 frames of 18 degrees
    // make one full turn. The lambda captures frame by value, so each returned painter keeps its
    // own.
    return [frame](QPainter& p) {
        const QRectF ring(2.5, 2.5, 11, 11);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xc8, 0xd2, 0xde), 2.2));
        p.drawEllipse(ring);
        p.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, (90 - frame * 18) * 16, -100 * 16);
    };
}

QImage EncodingMarks() {
    // Cells 0 and 1 are success and failure, then spinner frames 0 to 19 fill cells 2 to 21, 22
    // cells of 16 pixels in all.
    std::vector<Painter> painters = {SuccessMark, FailureMark};
    for (int frame = 0; frame < 20; ++frame) painters.push_back(SpinnerFrame(frame));
    return Strip(QSize(16, 16), painters);
}

QImage MainStrip() {
    return Strip(QSize(41, 32), {AddFiles, AddFolder, RemoveSelected, RemoveAll, ConvertChecked, ConvertAll});
}

// The first `count` images of the main strip, each fitted into a 16-pixel square.
QImage SmallStrip(int count) {
    // The main strip is drawn at full size and scaled down rather than drawn anew at 16 pixels;
    // count is at most its six cells, and KoLoadBitmap asks for 4.
    const QImage main = MainStrip();
    QImage image(16 * count, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < count; ++i) {
        // Each 41x32 cell is scaled keeping its aspect, to width 16 and a height of about 12 (32 *
        // 16 / 41). The drawing position then centres it, about 2 pixels down and with no
        // horizontal offset.
        const QImage cell =
            main.copy(i * 41, 0, 41, 32).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QPoint(i * 16 + (16 - cell.width()) / 2, (16 - cell.height()) / 2), cell);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Every pixel through a colour function, alpha kept unless the function changes it.
QImage Mapped(QImage image, const std::function<QColor(QColor)>& map) {
    for (int y = 0; y < image.height(); ++y) {
        // Reading pixels as QRgb expects a 32-bit format; the strips come out of Strip as ARGB32,
        // so fromRgba sees straight alpha. The image is taken by value and scanLine detaches it,
        // so the caller's image is not changed.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Fully transparent pixels are skipped, so a map cannot make the empty parts of a cell
            // visible.
            if (qAlpha(line[x]) == 0) continue;
            line[x] = map(QColor::fromRgba(line[x])).rgba();
        }
    }
    return image;
}

QImage Hot(const QImage& normal) {
    // lighter(115) makes each visible pixel about 15 percent lighter, for the hovered button.
    return Mapped(normal, [](QColor c) { return c.lighter(115); });
}

QImage Pressed(const QImage& normal) {
    // The darkened image is drawn one pixel right and down into a transparent image of the same
    // size, so the button looks pushed in; its last column and row fall off.
    QImage shifted(normal.size(), QImage::Format_ARGB32);
    shifted.fill(Qt::transparent);
    QPainter p(&shifted);
    p.drawImage(QPoint(1, 1), Mapped(normal, [](QColor c) { return c.darker(115); }));
    p.end();
    return shifted;
}

}  // namespace

QImage KoDisabledImage(const QImage& normal) {
    // qGray weighs the channels into one grey level. Alpha drops to two fifths by integer
    // arithmetic, so 255 gives 102 and 0 stays 0.
    return Mapped(normal, [](QColor c) {
        const int grey = qGray(c.rgb());
        return QColor(grey, grey, grey, c.alpha() * 2 / 5);
    });
}

int KoToolbarResource::ImageCount() const {
    // Separators (0) take no cell in the strip, so they are left out of the count; the player
    // toolbar's eight commands give seven.
    int count = 0;
    for (int command : commands)
        if (command != 0) ++count;
    return count;
}

const KoToolbarResource* KoFindToolbar(int toolbarId) {
    // A linear search; the returned pointer is into the static table and stays valid.
    for (const KoToolbarResource& toolbar : Toolbars())
        if (toolbar.id == toolbarId) return &toolbar;
    return nullptr;
}

QImage KoLoadBitmap(int bitmapId) {
    // Each call draws its strip anew, with nothing cached; the hot, pressed and disabled variants
    // are all derived from the normal main strip.
    switch (bitmapId) {
        case kIdrMainToolbar:
            return MainStrip();
        case kIdbToolbarHot:
            return Hot(MainStrip());
        case kIdbToolbarPressed:
            return Pressed(MainStrip());
        case kIdbToolbarDisabled:
            return KoDisabledImage(MainStrip());
        case kIdrMenuImages:
            return Strip(QSize(16, 16), {LogPage});
        case kIdrTrackListImages:
            return SmallStrip(4);
        case kIdrPlayerToolbar:
            return Strip(QSize(22, 22), {Loud, Muted, Previous, Play, Pause, Stop, Next});
        case kIdbPlayingMarks:
            return Strip(QSize(16, 16), {PlayingMark, PausedMark, StoppedMark, NoMark});
        case kIdbEncodingMarks:
            return EncodingMarks();
        case kIdrDestinationToolbar:
            return Strip(QSize(16, 16), {BrowseFolder, OpenFolderImage});
        // An unknown id gives a null QImage.
        default:
            return {};
    }
}

QImage KoLoadBitmap(int bitmapId, const QColor& ink) {
    // glyphInk is swapped for this call only and restored afterwards, so a nested or later call
    // sees its previous value. Because it is thread_local, other threads drawing at the same time
    // keep their own ink. Only the player's glyphs read it.
    const QColor saved = glyphInk;
    glyphInk = ink;
    QImage image = KoLoadBitmap(bitmapId);
    glyphInk = saved;
    return image;
}

QColor KoGlyphInk() {
    return kInk;
}

// Gives 1 for equal colours and 21 for black against white, where luminances 1 and 0 give (1 +
// 0.05) / (0 + 0.05); the order of a and b does not matter.
double KoContrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance of sRGB colours, as the accessibility guidelines measure it.
    auto luminance = [](const QColor& c) {
        // Each channel, from 0 to 1, is turned from sRGB into linear light before the channels are
        // weighted.
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor KoGlyphInkOn(const QColor& button, const QColor& buttonText) {
    // The default ink wins whenever it reaches the graphics contrast. Otherwise the text colour is
    // taken only if it contrasts more than the ink, so a text colour that does worse never
    // replaces it.
    if (KoContrastRatio(kInk, button) >= kKoGraphicsContrast) return kInk;
    return KoContrastRatio(buttonText, button) > KoContrastRatio(kInk, button) ? buttonText : kInk;
}

QByteArray KoLoadPngResource(int pngId) {
    // Only kIdPngIfExist is known; any other id gives an empty array.
    if (pngId != kIdPngIfExist) return {};
    const QImage image = Strip(QSize(16, 16), {InfoSign});
    QByteArray bytes;
    // QBuffer writes into bytes, so image.save encodes the PNG straight into the returned array; a
    // failed save gives an empty one.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

QImage KoProgramIcon(int size) {
    // A quill over a sound wave on a rounded square.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in a 48-unit square scaled to size, so size 24 halves every coordinate.
    p.scale(size / 48.0, size / 48.0);
    p.setPen(QPen(QColor(0x1F, 0x4E, 0x79), 2));
    p.setBrush(QColor(0x3C, 0x8D, 0xD9));
    p.drawRoundedRect(QRectF(3, 3, 42, 42), 8, 8);
    QPainterPath wave;
    wave.moveTo(8, 30);
    // The control points alternate by (x / 4) % 2: x 8 gives 38, below the midline, and x 12 gives
    // 22, above it.
    for (int x = 8; x <= 40; x += 4) wave.quadTo(x + 1, (x / 4) % 2 ? 22 : 38, x + 2, 30);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    QPainterPath quill;
    // Two cubics, one from (14,36) to the tip at (40,8) and one back along another curve, close
    // the quill's outline.
    quill.moveTo(14, 36);
    quill.cubicTo(20, 22, 30, 12, 40, 8);
    quill.cubicTo(36, 18, 28, 28, 14, 36);
    p.setPen(QPen(QColor(0x1F, 0x4E, 0x79), 1));
    p.setBrush(QColor(0xF5, 0xF1, 0xE6));
    p.drawPath(quill);
    // Unlike the strips, the icon is returned in the premultiplied format it was drawn in.
    return image;
}
