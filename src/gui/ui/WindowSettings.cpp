#include "gui/ui/WindowSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/FileIO.h"
#include "gui/history/HistorySetting.h"

namespace vantrel::gui {
namespace {

// A handful of keys needs a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxSettingsBytes = std::size_t{64} * 1024;
constexpr qsizetype kMaxSettingsKeys = 256;

// The file's bytes when they are within bounds and parse as INI; nothing otherwise.
// A link or anything but a regular file is never read (QSettings would follow it), nor a file over the cap.
std::optional<std::string> ReadValidSettings(const std::filesystem::path& file) {
    OwnFileRead read = ReadOwnFile(file, kMaxSettingsBytes);
    if (read.error != OwnFileError::None) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = std::move(read.bytes);
    const QSettings settings(QFile::decodeName(file.c_str()), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

QVariant LoadSetting(const QString& key) {
    const std::filesystem::path file = SettingsFile();
    if (!ReadValidSettings(file)) {
        return {};
    }
    const QSettings settings(QFile::decodeName(file.c_str()), QSettings::IniFormat);
    return settings.value(key);
}

bool SaveSettings(const QVariantMap& values) {
    const std::filesystem::path file = SettingsFile();
    const FileLock lock(LockFileFor(file));
    // QSettings writes its file by itself, with the umask's permissions: it works on a private copy, whose bytes
    // then replace the file in one step. The copy takes the kept keys one by one, so that whatever else a damaged
    // or hand-edited file holds is left behind.
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return false;
    }
    const QString copy = scratch.filePath(QStringLiteral("vantrel.ini"));
    {
        QSettings settings(copy, QSettings::IniFormat);
        if (ReadValidSettings(file)) {
            const QSettings kept(QFile::decodeName(file.c_str()), QSettings::IniFormat);
            const QStringList keys = kept.allKeys();
            for (qsizetype i = 0; i < std::min<qsizetype>(keys.size(), kMaxSettingsKeys); ++i) {
                settings.setValue(keys[i], kept.value(keys[i]));
            }
        }
        for (auto it = values.begin(); it != values.end(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            return false;
        }
    }
    const std::optional<std::string> bytes = ReadWholeFile(QFile::encodeName(copy).toStdString());
    return bytes && WriteFileAtomic(file, *bytes, FileAccess::OwnerOnly);
}

QRect FitWindowRect(QPoint position, QSize size, const QRect& available) {
    const QSize fitted = size.boundedTo(available.size());
    const int x = std::clamp(position.x(), available.left(), available.right() + 1 - fitted.width());
    const int y = std::clamp(position.y(), available.top(), available.bottom() + 1 - fitted.height());
    return {QPoint(x, y), fitted};
}

}  // namespace vantrel::gui
