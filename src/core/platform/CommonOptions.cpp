/*
 * Splits a command line into the two shared options and everything else, in one left-to-right
 * pass. The vector overload does the work, and the argc/argv overload only copies the arguments
 * into strings first. Each argument is matched against kOptions, either whole or as NAME=value,
 * and Store puts the value in its field. A missing value only sets error and parsing goes on.
 * ProgramFolder stands apart from the parsing.
 */
#include "core/platform/CommonOptions.h"

#include <string_view>

namespace vantrel {

namespace {

struct KnownOption {
    std::string_view name;
    std::string_view valueName;
};

constexpr KnownOption kOptions[] = {{"--market", "URL"}, {"--data-dir", "DIR"}};

void Store(CommonOptions& out, std::string_view name, std::string value) {
    if (name == "--market") {
        out.market = std::move(value);
    } else {
        // Every known option other than --market ends up here, so a new entry in kOptions also
        // needs its own branch in Store.
        out.dataDir = std::move(value);
    }
}

}  // namespace

CommonOptions ParseCommonOptions(const std::vector<std::string>& args) {
    CommonOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i == 0) {
            out.rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const KnownOption* known = nullptr;
        bool inlineValue = false;
        for (const KnownOption& o : kOptions) {
            if (arg == o.name) {
                known = &o;
            } else if (arg.size() > o.name.size() && arg.compare(0, o.name.size(), o.name) == 0 &&
                       arg[o.name.size()] == '=') {
                known = &o;
                inlineValue = true;
            }
        }
        if (!known) {
            out.rest.push_back(arg);
            continue;
        }
        std::string value;
        bool missing = false;
        if (inlineValue) {
            value = arg.substr(known->name.size() + 1);
            missing = value.empty();
        } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1].compare(0, 2, "--") != 0) {
            value = args[++i];
        } else {
            missing = true;
        }
        if (missing) {
            // Only the first missing value is reported, and a later one leaves error unchanged.
            // The option with no value is dropped, not passed on in rest.
            if (out.error.empty()) {
                out.error = "option " + std::string(known->name) + " needs a value: " + std::string(known->name) + " " +
                            std::string(known->valueName);
            }
            continue;
        }
        Store(out, known->name, std::move(value));
    }
    return out;
}

CommonOptions ParseCommonOptions(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        // A null argv entry becomes an empty argument rather than being skipped, so it still
        // reaches rest.
        args.emplace_back(argv[i] ? argv[i] : "");
    }
    return ParseCommonOptions(args);
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure an empty path is returned. DefaultDataFolder treats an empty path as not writable
    // and falls back to the per-user folder.
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace vantrel
