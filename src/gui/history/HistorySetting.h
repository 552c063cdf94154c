// Whether the window records its runs in the shop history: the user's choice ("记录店铺历史" in the tray menu),
// kept as history/record in "vantrel.ini" of the data folder (on by default), unless the command line turned
// recording off for this session (--no-history), which leaves the kept choice as it was.
#pragma once

#include <filesystem>

namespace vantrel::gui {

// vantrel.ini of the data folder, where the window keeps its choices and layouts (read and written through
// LoadSetting and SaveSettings, gui/ui/WindowSettings.h).
std::filesystem::path SettingsFile();

bool SavedHistoryChoice();
void SaveHistoryChoice(bool record);

void SetHistoryOffForSession(bool off);
bool HistoryOffForSession();

// The two together: what a run started now does.
bool RecordsHistory();

}  // namespace vantrel::gui
