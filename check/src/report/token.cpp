// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay token, made and read back.
//
// A token reads
//     <name hash>-[P<bound>-]<decisions>-<schedule>-<checksum>
// such as 764fc764-5-00001-nl, 0e5d2a77-PU-14-01002001-0h, or, for three
// threads that poll a mutex to a call bound of 10,000 under the random
// search, eda65c60-13343-10201200102001000010000011.001000100000:1109.0010001-2k:
//   name hash  the check's name, hashed (32-bit FNV-1a) into 8 hex digits, so
//              that a program with several checks replays the token in the
//              one it came from;
//   P<bound>   the preemption bound the execution ran with, where that is not
//              the options' (kIncreasing, the random search): P1, or PU for
//              none. The options at each decision depend on it;
//   decisions  how many decisions the execution made, in decimal;
//   schedule   the option taken at each, in base 36 (one above 35 in decimal
//              between underscores, _40_), the trailing zeros left out: "0"
//              when none is left. A pattern of choices that comes n times in
//              a row is written once, as .<pattern>:<n>. (".01:500." is
//              "01" 500 times), and patterns nest (".1.0:9.:40." is a 1 and
//              nine 0s, 40 times), so that the token of an execution that
//              goes round a loop thousands of times stays short. Every
//              character is one a shell takes as it is, in the replay
//              command the report prints;
//   checksum   two base-36 characters over all the text before them.
// The checksum and the form catch a token mistyped or cut short before
// anything runs; the number of decisions holds the replay to the execution
// the token came from (holdToToken), so that a token which still reads well
// but names no execution of this check never replays as "passed".
//
// Reading. Blanks around the text are dropped, and an empty text is no
// token. A text without the form, with a number out of range or with the
// wrong checksum is refused by every check, whatever its name hash: a token
// that is not whole cannot be known to be another check's, and refusing it
// everywhere keeps a typo from passing unseen. A whole token with another
// check's name hash leaves this check to explore as usual.

#include "report/token.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "search/decisions.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kDigitCount = static_cast<int>(kDigits.size());
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr size_t kHashDigits = 8;
// The checksum is a sum modulo this prime, the largest below 36 * 36, of
// which 2 is a primitive root (see checksumOf).
constexpr unsigned kChecksumModulus = 1291;
// The token's decisions are all held in memory before the replay starts:
// a number above this (far more than an execution makes within a check's
// time) is a corrupted one, not a schedule to allocate.
constexpr long long kMostDecisions = 1000000;
constexpr const char* kRefusal = "the replay token does not fit this check: ";
// How deep a schedule's repeats may nest. The writer nests them less deep
// (a nested pattern is at most half as long as the one it is in), and holds
// to it all the same.
constexpr size_t kDeepestRepeat = 8;

std::string nameHash(const std::string& name) {
    std::uint32_t hash = 2166136261U;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    std::string text(kHashDigits, '0');
    for (size_t i = kHashDigits; i-- > 0; hash >>= 4U)
        text[i] = kHexDigits[hash & 15U];
    return text;
}

// Horner's rule over the bytes: each counts with its own power of 2, and
// those of any 1290 neighbouring positions differ, so a changed character or
// two swapped ones always change the sum; another change escapes it once in
// 1291 times.
std::string checksumOf(std::string_view text) {
    unsigned sum = 0;
    for (char c : text)
        sum = (sum * 2 + static_cast<unsigned char>(c)) % kChecksumModulus;
    return {kDigits[sum / kDigitCount], kDigits[sum % kDigitCount]};
}

// The decimal number `text`: -1 when it is none, most + 1 when it is larger
// than `most` (however many digits it has).
long long numberIn(std::string_view text, long long most) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    long long value = 0;
    for (char c : text)
        value = std::min(value * 10 + (c - '0'), most + 1);
    return value;
}

std::string shown(char c) {
    if (std::isprint(static_cast<unsigned char>(c)) != 0) return std::string("'") + c + "'";
    return "byte " + std::to_string(static_cast<unsigned char>(c));
}

// Reads a schedule's text into its choices, at most `most` of them: the
// choices one by one, and at each repeat's count the pattern read since its
// '.' copied to come that many times.
class ScheduleReader {
  public:
    ScheduleReader(std::string_view text, long long most, std::vector<int>& choices)
        : text_(text), most_(most), choices_(choices) {}

    // What is wrong with the text, or "".
    std::string read() {
        while (at_ < text_.size()) {
            std::string wrong = next();
            if (!wrong.empty()) return wrong;
        }
        if (depth_ > 0) return unclosed();
        return "";
    }

  private:
    std::string next() {
        switch (text_[at_]) {
        case '.':
            return open();
        case ':':
            return close();
        case '_':
            return largeChoice();
        case '(':
            return "its schedule writes a choice as (n), as tokens of an older form did; a choice "
                   "above 35 is written _n_";
        default:
            return choice();
        }
    }

    std::string choice() {
        const size_t digit = kDigits.find(text_[at_]);
        if (digit == std::string_view::npos)
            return "its schedule holds " + shown(text_[at_]) + ", which is no choice";
        ++at_;
        return add(static_cast<int>(digit));
    }

    // A choice above 35: _<decimal>_.
    std::string largeChoice() {
        const size_t close = text_.find('_', at_ + 1);
        if (close == std::string_view::npos)
            return "its schedule opens a '_' and does not close it (truncated?)";
        const std::string_view number = text_.substr(at_ + 1, close - at_ - 1);
        const long long chosen = numberIn(number, INT_MAX - 1);
        if (chosen < 0)
            return "its schedule holds _" + std::string(number) + "_, which is no choice";
        if (chosen > INT_MAX - 1) {
            return "its schedule's choice _" + std::string(number) +
                   "_ is larger than any decision has";
        }
        at_ = close + 1;
        return add(static_cast<int>(chosen));
    }

    // A repeat's '.': its pattern starts with the next choice.
    std::string open() {
        if (depth_ == kDeepestRepeat) {
            return "its schedule nests repeats more than " + std::to_string(kDeepestRepeat) +
                   " deep";
        }
        starts_[depth_++] = choices_.size();
        ++at_;
        return "";
    }

    // A repeat's :<times>.: the pattern since its '.', copied.
    std::string close() {
        if (depth_ == 0) return "its schedule holds ':' outside a repeat";
        const size_t first = starts_[--depth_];
        const size_t end = text_.find('.', at_);
        if (end == std::string_view::npos) return unclosed();
        const size_t length = choices_.size() - first;
        if (length == 0) return "its schedule repeats an empty pattern";
        const std::string_view count = text_.substr(at_ + 1, end - at_ - 1);
        if (count.empty()) return "its schedule's repeat has no count after its ':'";
        const long long times = numberIn(count, most_);
        if (times < 2) {
            return "its schedule's repeat count, " + std::string(count) +
                   (times < 0 ? ", is no number" : ", is less than 2");
        }
        if (times > (most_ - static_cast<long long>(first)) / static_cast<long long>(length))
            return tooMany();
        choices_.resize(first + length * static_cast<size_t>(times));
        for (size_t i = first + length; i < choices_.size(); ++i)
            choices_[i] = choices_[i - length];
        at_ = end + 1;
        return "";
    }

    std::string add(int chosen) {
        if (static_cast<long long>(choices_.size()) >= most_) return tooMany();
        choices_.push_back(chosen);
        return "";
    }

    static std::string unclosed() {
        return "its schedule opens a repeat ('.') and does not close it (truncated?)";
    }

    static std::string tooMany() {
        return "its schedule holds more choices than an execution makes";
    }

    std::string_view text_;
    size_t at_ = 0;
    long long most_;
    std::vector<int>& choices_;
    // Where the choices of each repeat still open begin.
    size_t starts_[kDeepestRepeat] = {};
    size_t depth_ = 0;
};

std::string readChoices(std::string_view text, std::vector<int>& choices) {
    return ScheduleReader(text, kMostDecisions, choices).read();
}

std::vector<std::string_view> partsOf(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash - start));
        if (dash == std::string_view::npos) return parts;
        start = dash + 1;
    }
}

// What a whole token says.
struct Token {
    std::string_view hash;
    bool bounded = false;  // it carries a bound of its own
    int bound = kUnbounded;
    std::vector<int> choices;  // one per decision
};

// Reads the bound of a P<bound> part: what is wrong with it, or "".
std::string readBound(std::string_view part, Token& token) {
    token.bounded = true;
    if (part == "PU") return "";
    const long long bound = numberIn(part.substr(1), INT_MAX);
    if (bound < 0 || bound > INT_MAX)
        return "its preemption bound, " + std::string(part) + ", is no number a check runs with";
    token.bound = static_cast<int>(bound);
    return "";
}

// Reads a token: what is wrong with it (the form, then the numbers, then the
// checksum), or "".
std::string readWhole(std::string_view text, Token& token) {
    const std::vector<std::string_view> parts = partsOf(text);
    token.hash = parts[0];
    if (token.hash.size() != kHashDigits ||
        token.hash.find_first_not_of(kHexDigits) != std::string_view::npos) {
        return "it does not begin with a check's name hash of 8 hex digits: it is no token, or "
               "a truncated one";
    }
    const bool bounded = parts.size() > 1 && !parts[1].empty() && parts[1][0] == 'P';
    const size_t expected = bounded ? 5 : 4;
    if (parts.size() < expected) {
        return "it ends after " + std::to_string(parts.size()) + " of a token's " +
               std::to_string(expected) + " parts (truncated?)";
    }
    if (parts.size() > expected) {
        return "it has " + std::to_string(parts.size()) + " parts, where a token has " +
               std::to_string(expected) + " (mistyped?)";
    }
    size_t at = 1;
    if (bounded) {
        std::string wrong = readBound(parts[at++], token);
        if (!wrong.empty()) return wrong;
    }
    const std::string_view decisionsText = parts[at++];
    const long long decisions = numberIn(decisionsText, kMostDecisions);
    if (decisions < 0 || decisions > kMostDecisions) {
        return "its number of decisions, " + std::string(decisionsText) +
               (decisions < 0 ? ", is no number" : ", is more than an execution makes");
    }
    std::string wrong = readChoices(parts[at], token.choices);
    if (!wrong.empty()) return wrong;
    if (parts.back() != checksumOf(text.substr(0, text.rfind('-'))))
        return "its checksum is wrong (mistyped or truncated?)";
    while (!token.choices.empty() && token.choices.back() == 0)
        token.choices.pop_back();
    if (static_cast<long long>(token.choices.size()) > decisions) {
        return "its schedule has " +
               counted(static_cast<long long>(token.choices.size()), "choice", "choices") +
               ", more than its " + counted(decisions, "decision", "decisions");
    }
    token.choices.resize(static_cast<size_t>(decisions), 0);
    return "";
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

namespace {

// Writes a token's characters to a sink through a small buffer, with the
// checksum of every character but those of the checksum itself.
class TokenWriter {
  public:
    explicit TokenWriter(TokenSink& sink) : sink_(sink) {}
    TokenWriter(const TokenWriter&) = delete;
    TokenWriter& operator=(const TokenWriter&) = delete;
    TokenWriter(TokenWriter&&) = delete;
    TokenWriter& operator=(TokenWriter&&) = delete;
    ~TokenWriter() {
        sink_.put(buffer_, length_);
    }

    void put(char c) {
        if (length_ == sizeof buffer_) {
            sink_.put(buffer_, length_);
            length_ = 0;
        }
        buffer_[length_++] = c;
        sum_ = (sum_ * 2 + static_cast<unsigned char>(c)) % kChecksumModulus;
    }
    void put(const std::string& text) {
        for (char c : text)
            put(c);
    }
    void putNumber(unsigned long long value) {
        char digits[24];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }
    // The last part: a dash, then the checksum of everything before it.
    void putChecksum() {
        const unsigned sum = sum_;
        put('-');
        put(kDigits[sum / kDigitCount]);
        put(kDigits[sum % kDigitCount]);
    }

  private:
    TokenSink& sink_;
    char buffer_[256] = {};
    size_t length_ = 0;
    unsigned sum_ = 0;
};

// Collects a token into a string.
class StringSink : public TokenSink {
  public:
    void put(const char* text, size_t size) override {
        text_.append(text, size);
    }
    std::string take() {
        return std::move(text_);
    }

  private:
    std::string text_;
};

// The longest pattern of choices the schedule looks for repeats of: the
// rounds of a few threads taking turns in a loop of a few calls each.
constexpr size_t kLongestPattern = 32;

// The fewest characters a repeat saves where it is written: a short run
// stays as it is, read at a glance.
constexpr size_t kLeastSaving = 8;

size_t decimalDigits(size_t value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Writes choices to a token, each pattern that comes again and again in a
// row written once with its count. It allocates nothing (see writeToken):
// it looks for the patterns in the choices themselves, and keeps the
// repeats it is writing the pattern of in a small array.
class ScheduleWriter {
  public:
    ScheduleWriter(const std::vector<Choice>& choices, TokenWriter& token)
        : choices_(choices), token_(token) {}

    // Choices [first, end): at each, a repeat that pays opens, and writing
    // goes on with its pattern; at the pattern's end the count closes it,
    // and writing goes on after its last copy.
    void write(size_t first, size_t end) {
        Open open[kDeepestRepeat];
        size_t depth = 0;
        for (size_t at = first;;) {
            const size_t stop = depth == 0 ? end : open[depth - 1].end;
            if (at == stop) {
                if (depth == 0) return;
                const Open& closed = open[--depth];
                token_.put(':');
                token_.putNumber(closed.times);
                token_.put('.');
                at = closed.after;
                continue;
            }
            const Repeat repeat = depth < kDeepestRepeat ? repeatAt(at, stop) : Repeat();
            if (repeat.times == 1) {
                putChoice(choices_[at++].chosen);
                continue;
            }
            token_.put('.');
            open[depth++] = {at + repeat.length, repeat.times, at + repeat.length * repeat.times};
        }
    }

  private:
    // A pattern of `length` choices that comes `times` times in a row.
    struct Repeat {
        size_t length = 1;
        size_t times = 1;
    };

    // A repeat being written: where its pattern ends, its count, and where
    // its last copy ends.
    struct Open {
        size_t end = 0;
        size_t times = 0;
        size_t after = 0;
    };

    // Of the patterns at `first` of up to kLongestPattern choices, the
    // repeat that shortens the text the most, counting a choice a
    // character; none (times 1) where none saves kLeastSaving.
    Repeat repeatAt(size_t first, size_t end) const {
        Repeat best;
        size_t saved = kLeastSaving - 1;
        for (size_t length = 1; length <= kLongestPattern && first + 2 * length <= end; ++length) {
            size_t same = 0;
            while (first + length + same < end &&
                   choices_[first + same].chosen == choices_[first + length + same].chosen) {
                ++same;
            }
            const size_t times = 1 + same / length;
            const size_t plain = times * length;
            const size_t written = length + 3 + decimalDigits(times);  // ".", ":", "."
            if (plain > written + saved) {
                best = {length, times};
                saved = plain - written;
            }
        }
        return best;
    }

    void putChoice(int chosen) {
        if (chosen >= 0 && chosen < kDigitCount) {
            token_.put(kDigits[static_cast<size_t>(chosen)]);
            return;
        }
        token_.put('_');
        token_.putNumber(static_cast<unsigned long long>(chosen));
        token_.put('_');
    }

    const std::vector<Choice>& choices_;
    TokenWriter& token_;
};

// The schedule of the execution so far: its choices without the trailing
// zeros, "0" when none is left.
void putSchedule(const Session& s, TokenWriter& token) {
    size_t end = std::min(s.depth, s.choices.size());
    while (end > 0 && s.choices[end - 1].chosen == 0)
        --end;
    if (end == 0) token.put('0');
    ScheduleWriter(s.choices, token).write(0, end);
}

}  // namespace

std::string nameHashOf(const std::string& name) {
    return nameHash(name);
}

void writeToken(const Session& s, const std::string& hash, TokenSink& sink) {
    TokenWriter token(sink);
    token.put(hash);
    token.put('-');
    if (s.bound != s.options.preemptions) {
        token.put('P');
        if (s.bound == kUnbounded) {
            token.put('U');
        } else {
            token.putNumber(static_cast<unsigned long long>(s.bound));
        }
        token.put('-');
    }
    token.putNumber(std::min(s.depth, s.choices.size()));
    token.put('-');
    putSchedule(s, token);
    token.putChecksum();
}

std::string scheduleText(const Session& s) {
    StringSink text;
    {
        TokenWriter token(text);
        putSchedule(s, token);
    }
    return text.take();
}

bool parseSchedule(const std::string& text, std::vector<Choice>& choices) {
    std::vector<int> read;
    if (!readChoices(text, read).empty()) return false;
    for (const int chosen : read) {
        Choice choice;
        choice.chosen = chosen;
        choices.push_back(std::move(choice));
    }
    return true;
}

std::string makeToken(const Session& s) {
    StringSink text;
    writeToken(s, nameHash(s.options.name), text);
    return text.take();
}

Reading readToken(const std::string& text, Session& s) {
    Reading reading;
    const std::string_view given = trimmed(text);
    reading.text = std::string(given);
    if (given.empty()) return reading;
    Token token;
    const std::string wrong = readWhole(given, token);
    if (!wrong.empty()) {
        reading.kind = Reading::Kind::Refused;
        reading.message = kRefusal + wrong;
    } else if (token.hash != nameHash(s.options.name)) {
        reading.kind = Reading::Kind::Another;
        reading.message = "ZYLO_CHECK_REPLAY holds another check's token";
    } else {
        reading.kind = Reading::Kind::Replay;
        if (token.bounded) s.bound = token.bound;
        s.choices.clear();
        s.choices.resize(token.choices.size());
        for (size_t i = 0; i < token.choices.size(); ++i)
            s.choices[i].chosen = token.choices[i];
    }
    return reading;
}

void holdToToken(Session& s) {
    Execution& r = s.execution;
    if (s.depth >= s.choices.size()) return;
    std::string message =
        "the token does not fit this check: the execution ended after " + std::to_string(s.depth) +
        " of the token's " +
        counted(static_cast<long long>(s.choices.size()), "decision", "decisions");
    if (r.failed) {
        r.failure = Failure::WrongToken;
        r.message = message + ", failing first: " + r.message;
        return;
    }
    exploreWith(&s);
    noteFailure(Failure::WrongToken, message);
    exploreWith(nullptr);
}

void refuse(const Session& s, const Reading& reading, Result& result) {
    result.verdict = Verdict::Failed;
    result.failure = Failure::WrongToken;
    result.message = reading.message;
    result.summary = "zylo::check: " + s.options.name + ": FAILED, " + nameOf(Failure::WrongToken) +
                     ", nothing run";
    result.report = reading.message + "\nZYLO_CHECK_REPLAY=" + reading.text +
                    "\nunset it to explore, or give it a token this check reported\n";
}

}  // namespace zylo::check::engine
