/*
 * Converts the platform's workspace and desktop colours, given as red, green and blue parts, into
 * QColor values.
 */
#include "SystemColors.h"

#include "Desktop.h"

namespace {

QColor toQColor(platform::Rgb c) {
    return QColor(c.red, c.green, c.blue);
}

} // namespace

QColor applicationWorkspaceColor() {
    return toQColor(platform::applicationWorkspaceColor());
}

QColor desktopColor() {
    return toQColor(platform::desktopColor());
}
