// A run host for the crawler and analyser fuzz targets: the fuzz input, cut at every kAnswerSeparator, gives
// the captured listing page or the item list first and then, one piece per fetch whatever the address, the
// successive pages and answers; once the pieces are spent every fetch gets the empty answer (a dead server).
// Pauses take no time; a security check is passed at once. A run that fetches more than the input can explain
// is cut off by a fuse and reported, so that a loop without end shows up as a finding instead of a time-out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/RunHost.h"

namespace vantrel::fuzzing {

inline constexpr std::string_view kAnswerSeparator = "\n=====\n";

// The input cut at every separator (an empty input gives one empty piece).
inline std::vector<std::string> SplitAnswers(std::string_view input) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = input.find(kAnswerSeparator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(input.substr(start));
            return pieces;
        }
        pieces.emplace_back(input.substr(start, at - start));
        start = at + kAnswerSeparator.size();
    }
}

class FuzzRunHost : public RunHost {
public:
    FuzzRunHost(std::string shop, std::vector<std::string> answers, int fuse)
        : shop_(std::move(shop)), answers_(std::move(answers)), fuse_(fuse) {}

    RunState& State() override { return state; }
    std::string ShopAddress() override { return shop_; }
    std::string Fetch(const std::string& address) override {
        fetched.push_back(address);
        if (static_cast<int>(fetched.size()) >= fuse_) {
            blown = true;  // Cancelled() from now on: the run stops at its next request
        }
        return next_ < answers_.size() ? answers_[next_++] : std::string();
    }
    void ClearResults() override { table.Clear(); }
    int AppendRow(const std::string& seq) override { return table.AppendRow(seq); }
    void SetCell(int row, int column, const std::string& text) override {
        CHECK(row >= 0 && row < table.RowCount());
        CHECK(column >= 0 && column < kColumnCount);
        table.SetCell(row, column, text);
    }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void Progress(Stage, int n, int count, const std::string&) override {
        CHECK(n >= 1 && n <= count);
        ++progressCalls;
    }
    void ArmAnalysis() override { ++armAnalysis; }
    void ArmSecurityCheck() override {
        CHECK(state.VerifyPending.load() == 1 && state.ServesSecurityCheck());
        ++securityChecks;
        state.EndSecurityCheck();
    }
    void ReopenLoginWindow() override { ++reopenedLogin; }
    void FinishRun(const std::string& statusText) override { finished.push_back(statusText); }
    void ClearBrowserState() override { ++clearedBrowser; }
    bool Pause(int ms) override {
        CHECK(ms >= 0 && ms <= 1000);
        return !blown;
    }
    bool Cancelled() override { return blown; }

    // How many pieces after the first the run consumed.
    std::size_t AnswersUsed() const { return next_; }

    RunState state;
    ResultTable table;
    std::vector<std::string> fetched;
    std::vector<std::string> statuses;
    std::vector<std::string> finished;
    int armAnalysis = 0;
    int securityChecks = 0;
    int reopenedLogin = 0;
    int clearedBrowser = 0;
    int progressCalls = 0;
    bool blown = false;

private:
    std::string shop_;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    int fuse_;
};

}  // namespace vantrel::fuzzing
