// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

// The two real int streams the decode workload compresses, made from files every Debian 12
// machine has, the same way on every run (files in a fixed order, nothing downloaded):
//
// - text: word ids (each distinct word numbered as it first appears, punctuation dropped) of the
// regular files of
//   /usr/share/common-licenses, the kManPages largest man pages of /usr/share/man/man1 (their
//   roff source through `gzip -dc`, not rendered) and the kChangelogs largest NEWS or changelog
//   files under /usr/share/doc, which share what the others leave of kTextTarget tokens;
// - binary: libstdc++'s shared object read as little-endian 32-bit words.
//
// A directory or file that is missing is left out with a note saying so; a stream none of whose
// files could be read comes back empty, with its notes.
namespace {

constexpr int kManPages = 13;
constexpr int kChangelogs = 4;
constexpr std::size_t kTextTarget = 1000000;
constexpr const char* kLibstdcxx = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

struct RealStream {
    std::string name;
    std::vector<int> symbols;
    std::vector<std::string> took;  // what went into it, one entry per kind of file
    std::vector<std::string> notes; // what was left out, and why
};

namespace fs = std::filesystem;

// The regular files (not symbolic links) directly in `dir` for which `keep` holds, or below it
// with `recursive`, sorted by path; a missing directory adds a note.
template <class Keep>
std::vector<fs::path> regularFiles(const fs::path& dir, bool recursive, Keep keep,
                                   std::vector<std::string>& notes)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        notes.push_back(dir.string() + ": no such directory, left out");
        return files;
    }
    const auto add = [&](const fs::directory_entry& entry) {
        std::error_code e;
        if (entry.is_regular_file(e) && !entry.is_symlink(e) && keep(entry.path())) {
            files.push_back(entry.path());
        }
    };
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(
                 dir, fs::directory_options::skip_permission_denied, error)) {
            add(entry);
        }
    } else {
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            add(entry);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The `count` largest of `files`, ties broken by path, one file of each size (the same file is
// often installed twice, by two packages).
inline std::vector<fs::path> largest(std::vector<fs::path> files, int count)
{
    std::vector<std::pair<std::uintmax_t, fs::path>> sized;
    for (fs::path& file : files) {
        std::error_code error;
        sized.emplace_back(fs::file_size(file, error), std::move(file));
    }
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<fs::path> chosen;
    for (std::size_t i = 0; i < sized.size() && static_cast<int>(chosen.size()) < count; ++i) {
        if (i == 0 || sized[i].first != sized[i - 1].first) {
            chosen.push_back(sized[i].second);
        }
    }
    return chosen;
}

// A file's bytes, through `gzip -dc` when its name ends in .gz; false if it cannot be read.
inline bool readFile(const fs::path& file, std::string& bytes)
{
    bytes.clear();
    if (file.extension() != ".gz") {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return static_cast<bool>(in) || in.eof();
    }
    std::string quoted = "'";
    for (const char c : file.string()) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    FILE* pipe = popen(("gzip -dc -- " + quoted + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        bytes.append(buffer, got);
    }
    return pclose(pipe) == 0;
}

// Splits text into words (runs of letters, digits, '_' and non-ASCII bytes; whatever lies
// between them is dropped), appending each one's id to `symbols`, at most `limit` of them.
// Returns how many it appended.
class Words {
public:
    std::size_t add(const std::string& text, std::size_t limit, std::vector<int>& symbols)
    {
        const auto inWord = [&](std::size_t at) {
            const auto c = static_cast<unsigned char>(text[at]);
            return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z');
        };
        std::size_t added = 0;
        for (std::size_t at = 0; at < text.size() && added < limit;) {
            if (!inWord(at)) {
                ++at;
                continue;
            }
            std::size_t end = at + 1;
            while (end < text.size() && inWord(end)) {
                ++end;
            }
            const auto entry =
                ids_.try_emplace(text.substr(at, end - at), static_cast<int>(ids_.size()));
            symbols.push_back(entry.first->second);
            ++added;
            at = end;
        }
        return added;
    }

    std::size_t distinct() const { return ids_.size(); }

private:
    std::unordered_map<std::string, int> ids_;
};

inline bool startsWithNoCase(const std::string& name, const std::string& prefix)
{
    if (name.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), name.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == y;
    });
}

inline RealStream textStream()
{
    RealStream stream{"text", {}, {}, {}};
    Words words;
    std::string bytes;
    // Adds the files' words, each file at most `each` of them; returns the words added. The
    // files are named by their path below `base`.
    const auto addFiles = [&](const std::vector<fs::path>& files, const fs::path& base,
                              std::size_t each, const std::string& kind) {
        std::size_t added = 0;
        std::string names;
        for (const fs::path& file : files) {
            if (!readFile(file, bytes)) {
                stream.notes.push_back(file.string() + ": cannot be read, left out");
                continue;
            }
            added += words.add(bytes, each, stream.symbols);
            names += (names.empty() ? "" : ", ") + file.lexically_relative(base).string();
        }
        if (names.empty()) {
            stream.notes.push_back("no " + kind + " found in " + base.string());
        } else {
            stream.took.push_back(std::to_string(added) + " tokens from " + kind + " in " +
                                  base.string() + ": " + names);
        }
        return added;
    };
    const auto any = [](const fs::path&) { return true; };
    const fs::path licences = "/usr/share/common-licenses";
    const fs::path manPages = "/usr/share/man/man1";
    const fs::path docs = "/usr/share/doc";
    std::size_t taken = addFiles(regularFiles(licences, false, any, stream.notes), licences,
                                 kTextTarget, "the licences");
    const auto gzipped = [](const fs::path& p) { return p.extension() == ".gz"; };
    taken += addFiles(largest(regularFiles(manPages, false, gzipped, stream.notes), kManPages),
                      manPages, kTextTarget,
                      "the " + std::to_string(kManPages) +
                          " largest man pages (roff source through gzip -dc, not rendered)");
    const auto changelog = [](const fs::path& p) {
        const std::string name = p.filename().string();
        return startsWithNoCase(name, "news") || startsWithNoCase(name, "changelog");
    };
    const auto logs = largest(regularFiles(docs, true, changelog, stream.notes), kChangelogs);
    if (taken < kTextTarget) {
        const std::size_t each = (kTextTarget - taken) / std::max<std::size_t>(1, logs.size());
        addFiles(logs, docs, each,
                 "the " + std::to_string(kChangelogs) +
                     " largest NEWS and changelog files, the first " + std::to_string(each) +
                     " tokens of each,");
    }
    stream.took.push_back(std::to_string(words.distinct()) + " distinct words");
    return stream;
}

inline RealStream binaryStream()
{
    RealStream stream{"binary", {}, {}, {}};
    std::error_code error;
    const fs::path file = fs::canonical(kLibstdcxx, error);
    std::string bytes;
    if (error || !readFile(file, bytes)) {
        stream.notes.push_back(std::string(kLibstdcxx) + ": not found, left out");
        return stream;
    }
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t word = 0;
        for (int k = 3; k >= 0; --k) {
            word = word << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
        }
        stream.symbols.push_back(static_cast<int>(word));
    }
    stream.took.push_back(std::to_string(stream.symbols.size()) +
                          " little-endian 32-bit words of " + file.string());
    return stream;
}

} // namespace
