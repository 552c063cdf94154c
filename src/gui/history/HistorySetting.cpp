#include "gui/history/HistorySetting.h"

#include <QFile>
#include <QSettings>
#include <atomic>

#include "core/platform/DataFolder.h"

namespace vantrel::gui {
namespace {

std::atomic<bool> sessionOff{false};
const QString kRecordKey = QStringLiteral("history/record");

}  // namespace

std::filesystem::path SettingsFile() {
    return DataFolder() / "vantrel.ini";
}

QSettings ProgramSettings() {
    return QSettings(QFile::decodeName(SettingsFile().c_str()), QSettings::IniFormat);
}

bool SavedHistoryChoice() {
    return ProgramSettings().value(kRecordKey, true).toBool();
}

void SaveHistoryChoice(bool record) {
    QSettings settings = ProgramSettings();
    settings.setValue(kRecordKey, record);
    settings.sync();
}

void SetHistoryOffForSession(bool off) {
    sessionOff = off;
}

bool HistoryOffForSession() {
    return sessionOff;
}

bool RecordsHistory() {
    return !sessionOff && SavedHistoryChoice();
}

}  // namespace vantrel::gui
