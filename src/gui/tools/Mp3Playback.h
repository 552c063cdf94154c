// Playing the speech tool's MP3 files. Tests replace the playback with a hook, so no sound device is needed.
#pragma once

#include <QString>
#include <functional>

class QMediaPlayer;

namespace vantrel::gui {

// Plays an MP3 file once, asynchronously. Default: one process-wide QMediaPlayer (GStreamer backend unless
// QT_MEDIA_BACKEND says otherwise). An empty hook restores the default.
using PlayHook = std::function<void(const QString& path)>;
void SetPlayHook(PlayHook hook);
void PlayMp3Once(const QString& path);
// The default playback's player (nullptr before its first use).
QMediaPlayer* ToolMediaPlayer();

}  // namespace vantrel::gui
