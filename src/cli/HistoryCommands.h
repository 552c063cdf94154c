// vantrel-cli's shop history: the commands that read it (history, diff, export-run), and the shop run's
// recording, continuation (--resume), --no-history and Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/HeadlessRun.h"

namespace vantrel::cli {

// The history commands' text for --help.
extern const std::string_view kHistoryHelp;

// When argv[1] names a history command, runs it and returns its exit status (0, 1 when there is nothing to show
// or a file cannot be written, 2 for a bad command line); nothing otherwise. say writes a UTF-8 line to stderr.
std::optional<int> RunHistoryCommand(int argc, char** argv, const std::function<void(std::string_view)>& say);

// The shop run's history flags.
struct HistoryFlags {
    bool resume = false;     // continue the shop's interrupted run
    bool noHistory = false;  // record nothing
};
void AddHistoryFlags(CLI::App& app, HistoryFlags& flags);

// The shop run with its history: recorded unless --no-history; with --resume the shop's last run, when it was
// interrupted, is continued and ends as that one run (otherwise a new run starts, with a note). Problems with
// the history are said and the run goes on without it. Nothing (after saying so) while another process runs the
// same shop.
std::optional<HeadlessRunResult> RunShopWithHistory(std::string_view typedAddress, const HistoryFlags& flags,
                                                    HeadlessRunOptions options, const HeadlessRunCallbacks& callbacks,
                                                    const std::function<void(std::string_view)>& say);

// After a stopped run: whether it left a run that --resume continues (the shop's latest run is interrupted and has
// its item list). shopKey: "http://" + host (GBK).
bool InterruptedRunLeft(const HistoryFlags& flags, const std::filesystem::path& dataFolder, std::string_view shopKey);

// Keeps the shop's report title (GBK) for later exports of its runs; nothing with --no-history or when the history
// cannot be used.
void RememberShopTitle(const HistoryFlags& flags, const std::filesystem::path& dataFolder, std::string_view shopAddress,
                       std::string_view title);

// Ctrl-C (SIGINT) or SIGTERM sets stop, so that the run ends after the request under way; a second one ends the
// program at once, by that signal, after removing the process's temporary files (RemoveTemporaryFiles).
void StopOnInterrupt(std::atomic<bool>& stop);
// The exit status of a run stopped so: 128 + the signal (130 for Ctrl-C, 143 for SIGTERM).
int InterruptedExit();

}  // namespace vantrel::cli
