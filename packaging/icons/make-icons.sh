#!/usr/bin/env bash
# Makes the program icon in the hicolor sizes of this folder (Qt): bash make-icons.sh [OUTDIR]
# The icon is drawn as in resources/make-images.sh (an orange rounded square with a white "V") on a 256-pixel
# canvas and scaled down smoothly, so that every size is sharp. 48 pixels is resources/vantrel.png itself, the
# program's own icon (installed from there).
set -euo pipefail
out=${1:-$(dirname "$0")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/icons.cpp" <<'CPP'
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QImage canvas(256, 256, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#FF5000"));
    p.drawRoundedRect(QRectF(8, 8, 239, 239), 48, 48);
    p.setPen(QPen(Qt::white, 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF v[] = {{70, 66}, {128, 192}, {186, 66}};
    p.drawPolyline(v, 3);
    p.end();
    for (int size : {16, 22, 24, 32, 64, 128, 256}) {
        const QString dir = QString("%1/%2x%2").arg(argv[1]).arg(size);
        canvas.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32)
            .save(dir + "/vantrel.png");
    }
    return 0;
}
CPP
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
g++ -std=c++17 -fPIC -o "$tmp/icons" "$tmp/icons.cpp" $(pkg-config --cflags --libs Qt6Gui)
for size in 16 22 24 32 64 128 256; do mkdir -p "$out/${size}x$size"; done
QT_QPA_PLATFORM=offscreen "$tmp/icons" "$out"
