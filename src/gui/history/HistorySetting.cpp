/*
 * Combines the kept recording choice, stored under history/record in the settings file and counted
 * as on while the key is missing, with a process-wide atomic flag for this session.
 */
#include "gui/history/HistorySetting.h"

#include <QVariant>
#include <atomic>

#include "core/platform/DataFolder.h"
#include "gui/ui/WindowSettings.h"

namespace vantrel::gui {
namespace {

std::atomic<bool> sessionOff{false};
const QString kRecordKey = QStringLiteral("history/record");

}  // namespace

std::filesystem::path SettingsFile() {
    return DataFolder() / "vantrel.ini";
}

bool SavedHistoryChoice() {
    const QVariant saved = LoadSetting(kRecordKey);
    return saved.isValid() ? saved.toBool() : true;
}

void SaveHistoryChoice(bool record) {
    SaveSettings({{kRecordKey, record}});
}

void SetHistoryOffForSession(bool off) {
    sessionOff = off;
}

bool HistoryOffForSession() {
    return sessionOff;
}

bool RecordsHistory() {
    // With the session flag set, the settings file is not read at all.
    return !sessionOff && SavedHistoryChoice();
}

}  // namespace vantrel::gui
