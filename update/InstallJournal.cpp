/*
 * Writes and reads the install journal, a log with one record per line of what an update attempt
 * creates and moves in the Product directory. Writers call temporary() and directory() while
 * staging, then beginMoves() with the whole plan, then installed(). Each of these goes through
 * append(), which holds the mutex, counts bytes against largestSize and flushes only for the plan
 * and the final mark. Paths are stored relative to the Product directory and escaped, so a tab or
 * a line break inside a name cannot split a record. parse() runs a Reader over the text; it tracks
 * a phase of Staging, Moving and Installed, and refuses any line out of order or any path the
 * writer would not produce.
 */
#include "InstallJournal.h"

#include "EntryNames.h"
#include "Exception.h"
#include "ReservedNames.h"

#include <QStringDecoder>

#include <filesystem>
#include <string_view>

namespace {

constexpr std::string_view installedLine = "installed\n";

// One record a line, its fields separated by tabs; a path is UTF-8 relative
// to the Product directory, with "%", tab and line breaks escaped.
std::string escape(const std::string& text) {
    // Each of the four characters becomes "%" and two uppercase hex digits, so a tab (0x09)
    // becomes "%09". Every other byte passes through unchanged, including the bytes of multi-byte
    // UTF-8.
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two digits after it. For a "%4" that ends the text, i + 2 equals the size,
        // so it is refused rather than read past the end.
        if (i + 2 >= text.size())
            return false;
        // Only uppercase digits are accepted, as escape() writes them, so "%0a" counts as damaged.
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // For "%25", high is 2 and low is 5, which gives 0x25, the "%" itself; i then skips both
        // digits.
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives three fields and "" gives one empty
// field. f[0] therefore always exists for take().
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return out;
        start = tab + 1;
    }
}

// A path as the updater writes it: valid UTF-8 naming something below the
// Product directory, as a package entry could, in plain names.
bool decodePath(std::string_view field, platform::Path& path, QString& name) {
    std::string text;
    if (!unescape(field, text))
        return false;
    // The stateless decoder sets hasError on any invalid UTF-8 sequence, and the path is then
    // refused as damaged.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    name = decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    if (decoder.hasError())
        return false;
    // With an empty base, targetPath yields a relative path: backslashes act as separators, and
    // empty and "." segments are dropped.
    path = targetPath(platform::Path(), name);
    return true;
}

} // namespace

platform::Path InstallJournal::pathIn(const platform::Path& productDirectory) {
    return productDirectory / reserved::journal().toStdU16String();
}

namespace {

platform::File createJournal(const platform::Path& path) {
    try {
        // Fails when a journal already exists. The error is rethrown naming the path.
        return platform::File::createLocked(path);
    } catch (const std::exception& e) {
        throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " + messageOf(e));
    }
}

} // namespace

InstallJournal::InstallJournal(const platform::Path& productDirectory)
    : directory_(productDirectory), path_(pathIn(productDirectory)), file_(createJournal(path_)) {}

std::string InstallJournal::relative(const platform::Path& path) const {
    // lexically_relative works on the path text against directory_ and never touches the disk.
    return escape(platform::utf16ToUtf8(path.lexically_relative(directory_).u16string()));
}

void InstallJournal::append(const std::string& lines, bool flush) {
    std::lock_guard lock(mutex_);
    // Room is always left for the mark that ends an install.
    const std::size_t room = lines == installedLine ? 0 : installedLine.size();
    if (size_ + lines.size() + room > largestSize)
        throw Exception(u"The install's journal would be larger than 64 MiB");
    // size_ grows only after the write returns, so a write that throws is not counted.
    file_.write(lines.data(), lines.size());
    size_ += lines.size();
    if (flush)
        file_.flush();
}

void InstallJournal::temporary(const platform::Path& path) {
    // Not flushed here; only beginMoves() and installed() flush.
    append("tmp\t" + relative(path) + "\n", false);
}

void InstallJournal::directory(const platform::Path& path) {
    append("dir\t" + relative(path) + "\n", false);
    // Taken separately from append's lock. directory() may run on several threads, so the list
    // needs the mutex too.
    std::lock_guard lock(mutex_);
    directories_.push_back(path);
}

void InstallJournal::beginMoves(const std::vector<Move>& moves) {
    beginMoves(moves.size(), [&moves](std::size_t i) { return moves[i]; });
}

void InstallJournal::beginMoves(std::size_t count, const std::function<Move(std::size_t)>& moveAt) {
    // The whole plan is built into one string and passed to a single append, so "begin" is written
    // after every move line in one flushed write.
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        const Move move = moveAt(i);
        // Appended piece by piece: "\t" + a temporary string trips a false
        // -Wrestrict in GCC 12.
        lines += "move\t";
        lines += relative(move.target);
        lines += '\t';
        lines += relative(move.staged);
        // The optional fourth field is written only when there is a backup; the reader accepts
        // three or four fields to match.
        if (!move.backup.empty()) {
            lines += '\t';
            lines += relative(move.backup);
        }
        lines += '\n';
    }
    append(lines + "begin\n", true);
}

void InstallJournal::installed() {
    append(std::string(installedLine), true);
}

void InstallJournal::remove() {
    // Removes the file through the open handle that holds its lock.
    file_.deleteAndClose(path_);
}

namespace {

// Reads the records in order; refuses what the updater would not have written.
class Reader {
public:
    std::optional<InstallJournal::Record> read(const std::string& text, QString& refusal) {
        // Lines are taken in order. Text after the last line break is never passed to take(), and
        // line_ numbers lines from 1 for the refusal message.
        std::size_t start = 0;
        for (;;) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                return record_; // the last line was being written
            ++line_;
            if (const char* problem = take(std::string_view(text).substr(start, end - start))) {
                refusal = QStringLiteral("line %1 %2").arg(line_).arg(QString::fromUtf8(problem));
                return std::nullopt;
            }
            start = end + 1;
        }
    }

private:
    enum class Phase { Staging, Moving, Installed };

    // Null when the line is taken, else why it is refused.
    const char* take(std::string_view line) {
        std::vector<std::string_view> f = fields(line);
        // A blank line gives one empty field, an unknown verb, so it ends as damaged.
        const std::string_view verb = f[0];
        if (verb == "tmp" || verb == "dir") {
            platform::Path path;
            if (f.size() != 2)
                return damaged;
            if (const char* problem = plainPath(f[1], path))
                return problem;
            if (phase_ != Phase::Staging)
                return outOfOrder;
            if (verb == "dir") {
                if (reservedName(path))
                    return ownFileNamed;
                record_.directories.push_back(path);
                return nullptr;
            }
            if (kindOf(path) != reserved::Kind::Temporary)
                return temporaryNotOurs;
            record_.temporaries.push_back(path);
            return nullptr;
        }
        if (verb == "move") {
            InstallJournal::Move move;
            if (f.size() != 3 && f.size() != 4)
                return damaged;
            const char* problem = plainPath(f[1], move.target);
            if (!problem)
                problem = plainPath(f[2], move.staged);
            if (!problem && f.size() == 4)
                problem = plainPath(f[3], move.backup);
            if (problem)
                return problem;
            if (phase_ != Phase::Staging)
                return outOfOrder;
            // A target may carry a reserved name only when that name's kind is one installed with
            // the package.
            if (reservedName(move.target) && !reserved::installedWithPackage(kindOf(move.target)))
                return ownFileNamed;
            if (kindOf(move.staged) != reserved::Kind::Temporary)
                return temporaryNotOurs;
            if (!move.backup.empty() && kindOf(move.backup) != reserved::Kind::Backup)
                return backupNotOurs;
            // The staged file and the backup must sit in the target's own parent directory, or the
            // move line is refused.
            if (move.staged.parent_path() != move.target.parent_path() ||
                (!move.backup.empty() && move.backup.parent_path() != move.target.parent_path()))
                return notBeside;
            planned_.push_back(std::move(move));
            return nullptr;
        }
        if (f.size() != 1)
            return damaged;
        if (verb == "begin") {
            if (phase_ != Phase::Staging)
                return outOfOrder;
            phase_ = Phase::Moving;
            record_.movesBegun = true;
            // Move lines count only once "begin" arrives. Without it, record_.moves stays empty
            // and movesBegun stays false.
            record_.moves = std::move(planned_);
            return nullptr;
        }
        if (verb == "installed") {
            if (phase_ != Phase::Moving)
                return outOfOrder;
            phase_ = Phase::Installed;
            record_.installed = true;
            return nullptr;
        }
        return damaged;
    }

    static const char* plainPath(std::string_view field, platform::Path& path) {
        QString name;
        if (!decodePath(field, path, name))
            return damaged;
        if (!isSafeEntryName(name, false))
            return outside;
        return nullptr;
    }

    static reserved::Kind kindOf(const platform::Path& path) {
        // The second argument is true only for a name directly in the Product directory, with no
        // parent path.
        return reserved::kindOf(QString::fromStdU16String(path.filename().u16string()),
                                !path.has_parent_path());
    }

    static bool reservedName(const platform::Path& path) {
        return reserved::namesReserved(QString::fromStdU16String(path.generic_u16string()));
    }

    static constexpr const char* damaged = "is damaged";
    static constexpr const char* outOfOrder = "is out of order";
    static constexpr const char* outside = "names a path outside the Product directory";
    static constexpr const char* ownFileNamed = "names one of the updater's own files";
    static constexpr const char* temporaryNotOurs =
        "names a temporary without the updater's own name";
    static constexpr const char* backupNotOurs = "names a backup without the updater's own name";
    static constexpr const char* notBeside = "names a temporary or backup away from its target";

    InstallJournal::Record record_;
    std::vector<InstallJournal::Move> planned_;
    Phase phase_ = Phase::Staging;
    int line_ = 0;
};

} // namespace

std::optional<InstallJournal::Record> InstallJournal::parse(const std::string& text,
                                                            QString& refusal) {
    return Reader().read(text, refusal);
}

void InstallJournal::removeCreatedDirectories(
    const std::function<bool(const platform::Path&)>& keep) const {
    // Last-created first, so nested directories go before their parents. With the error code, a
    // directory that is not empty stays without an exception.
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
        if (keep && keep(*it))
            continue;
        std::error_code ec;
        std::filesystem::remove(*it, ec);
    }
}
