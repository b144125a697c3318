// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay token, made and read back.
//
// A token reads
//     <name hash>-[P<bound>-]<decisions>-<schedule>-<checksum>
// such as 764fc764-5-00001-nl, or 0e5d2a77-PU-14-01002001-0h:
//   name hash  the check's name, hashed (32-bit FNV-1a) into 8 hex digits, so
//              that a program with several checks replays the token in the
//              one it came from;
//   P<bound>   the preemption bound the execution ran with, where that is not
//              the options' (kIncreasing, the random search): P1, or PU for
//              none. The options at each decision depend on it;
//   decisions  how many decisions the execution made, in decimal;
//   schedule   the option taken at each, in base 36 (one above 35 as (n)),
//              the trailing zeros left out: "0" when none is left;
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

// Reads a schedule's text into its choices: what is wrong with it, or "".
std::string readChoices(std::string_view text, std::vector<int>& choices) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '(') {
            const size_t digit = kDigits.find(text[i]);
            if (digit == std::string_view::npos)
                return "its schedule holds " + shown(text[i]) + ", which is no choice";
            choices.push_back(static_cast<int>(digit));
            continue;
        }
        const size_t close = text.find(')', i);
        if (close == std::string_view::npos)
            return "its schedule opens a '(' and does not close it (truncated?)";
        const std::string_view number = text.substr(i + 1, close - i - 1);
        const long long chosen = numberIn(number, INT_MAX - 1);
        if (chosen < 0)
            return "its schedule holds (" + std::string(number) + "), which is no choice";
        if (chosen > INT_MAX - 1)
            return "its schedule's choice (" + std::string(number) +
                   ") is larger than any decision has";
        choices.push_back(static_cast<int>(chosen));
        i = close;
    }
    return "";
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
    const size_t decisions = std::min(s.depth, s.choices.size());
    token.putNumber(decisions);
    token.put('-');
    size_t end = decisions;
    while (end > 0 && s.choices[end - 1].chosen == 0)
        --end;
    if (end == 0) token.put('0');
    for (size_t i = 0; i < end; ++i) {
        const int chosen = s.choices[i].chosen;
        if (chosen >= 0 && chosen < kDigitCount) {
            token.put(kDigits[static_cast<size_t>(chosen)]);
            continue;
        }
        token.put('(');
        token.putNumber(static_cast<unsigned long long>(chosen));
        token.put(')');
    }
    token.putChecksum();
}

std::string scheduleText(const Session& s) {
    std::string text;
    for (size_t i = 0; i < s.depth && i < s.choices.size(); ++i) {
        const int chosen = s.choices[i].chosen;
        text += chosen < kDigitCount ? std::string(1, kDigits[static_cast<size_t>(chosen)])
                                     : "(" + std::to_string(chosen) + ")";
    }
    const size_t last = text.find_last_not_of('0');
    return last == std::string::npos ? "0" : text.substr(0, last + 1);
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
