// The window's kept choices (sizes, column widths, the export folder) in vantrel.ini of the data folder
// (SettingsFile).
//
// The file is read through QSettings' INI format and written whole: atomically and readable by its owner only. A
// file that is too large or that QSettings cannot parse is ignored (its values read as absent) and replaced at
// the next save; every value is checked by its reader, since the file may have been edited by hand.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QVariantMap>

namespace vantrel::gui {

// The value of key ("Group/name"); an invalid QVariant when it is absent or the file is missing or damaged.
QVariant LoadSetting(const QString& key);

// Sets the keys of values, keeping every other key of the file. False when the file could not be written.
bool SaveSettings(const QVariantMap& values);

// Where a window kept at (position, size) is put back on a screen whose free area is available: the size is cut
// to the area, and a window that would not lie wholly inside it is moved in (a screen taken away since).
QRect FitWindowRect(QPoint position, QSize size, const QRect& available);

}  // namespace vantrel::gui
