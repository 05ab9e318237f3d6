// Checks one installed icon: a picture of the size its folder promises,
// with something drawn on it, and drawn at that size rather than blown up
// from a smaller picture (which leaves every pixel doubled or more).
#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>

namespace {

// Whether every aligned 2 x 2 block is one colour: a picture scaled up by a
// whole factor without smoothing.
bool MadeOfBlocks(const QImage& image) {
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            if (image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p ||
                image.pixel(x + 1, y + 1) != p)
                return false;
        }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vkr-icon-check ICON.png SIZE\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (image.isNull()) {
        std::fprintf(stderr, "%s: not a picture\n", argv[1]);
        return 1;
    }
    if (image.width() != size || image.height() != size) {
        std::fprintf(stderr, "%s: %d x %d, not %d x %d\n", argv[1], image.width(), image.height(),
                     size, size);
        return 1;
    }
    // The corners are transparent, the middle is not: a shape was drawn.
    if (qAlpha(image.pixel(0, 0)) != 0 || qAlpha(image.pixel(size / 2, size / 2)) == 0) {
        std::fprintf(stderr, "%s: no transparent corner or nothing drawn in the middle\n", argv[1]);
        return 1;
    }
    if (size >= 32 && MadeOfBlocks(image)) {
        std::fprintf(stderr, "%s: made of 2 x 2 blocks: scaled up from a smaller picture\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
