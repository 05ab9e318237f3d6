// Writes the program's icon in the sizes a desktop's icon theme looks for.
// The icon is pixel art: whole multiples keep its pixels square and sharp.
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vkr-icon-sizes INPUT SIZE OUTPUT\n");
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (icon.isNull() || size < 1) {
        std::fprintf(stderr, "vkr-icon-sizes: cannot read %s or bad size %s\n", argv[1], argv[2]);
        return 1;
    }
    const Qt::TransformationMode mode =
        size % icon.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, mode);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "vkr-icon-sizes: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
