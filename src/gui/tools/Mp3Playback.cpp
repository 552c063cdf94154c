#include "gui/tools/Mp3Playback.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace vantrel::gui {
namespace {

PlayHook& PlayHookSlot() {
    static PlayHook hook;
    return hook;
}

QPointer<QMediaPlayer>& PlayerSlot() {
    static QPointer<QMediaPlayer> player;
    return player;
}

// One player for the whole program: a sound goes on when the window that started it closes.
void DefaultPlay(const QString& path) {
    QPointer<QMediaPlayer>& player = PlayerSlot();
    if (!player) {
        // The ffmpeg backend crashes on machines without a sound device; GStreamer plays (or fails) quietly.
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
            qputenv("QT_MEDIA_BACKEND", "gstreamer");
        }
        player = new QMediaPlayer(QCoreApplication::instance());
        player->setAudioOutput(new QAudioOutput(player));
    }
    player->stop();
    player->setSource(QUrl());  // the same path again must be read anew: the file has been replaced
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
}

}  // namespace

QMediaPlayer* ToolMediaPlayer() {
    return PlayerSlot();
}

void SetPlayHook(PlayHook hook) {
    PlayHookSlot() = std::move(hook);
}

void PlayMp3Once(const QString& path) {
    if (PlayHookSlot()) {
        PlayHookSlot()(path);
    } else {
        DefaultPlay(path);
    }
}

}  // namespace vantrel::gui
