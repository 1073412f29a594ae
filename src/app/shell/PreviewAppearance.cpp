/*
 * Forces a light or dark look on the whole application by replacing its palette, with every colour
 * set here chosen by one flag.
 */
#include "app/shell/PreviewAppearance.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace tavik {

void applyPreviewAppearance(std::optional<PreviewAppearance> appearance)
{
    if (!appearance)
        return;
    // Views tell light from dark by the window colour's lightness, so the palette is the switch.
    const bool dark = *appearance == PreviewAppearance::dark;
    // Only the roles set below are forced; Qt fills in the rest from the platform theme.
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x17, 0x1A, 0x1F) : QColor(0xF8, 0xFA, 0xFC));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xF1, 0xF5, 0xF9) : QColor(0x0F, 0x17, 0x2A));
    palette.setColor(QPalette::Base, dark ? QColor(0x1F, 0x23, 0x2A) : QColor(Qt::white));
    // Read back from the role set above, so WindowText has to come first; for dark both become
    // 0xF1, 0xF5, 0xF9.
    palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    palette.setColor(QPalette::Button, dark ? QColor(0x2A, 0x2F, 0x37) : QColor(0xE2, 0xE8, 0xF0));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::WindowText));
    QGuiApplication::setPalette(palette);
}

} // namespace tavik
