// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The library's one way into the platform log. Every line goes out under the
// same tag, through the platform's own printf-style call.

#ifndef ZYLO_COMMON_SRC_LOG_H
#define ZYLO_COMMON_SRC_LOG_H

#include <android/log.h>

namespace zylo {

constexpr const char* kLogTag = "ZYL";

constexpr int kLogInfo = ANDROID_LOG_INFO;    // 4 on the platform's scale
constexpr int kLogError = ANDROID_LOG_ERROR;  // 6 on the platform's scale

}  // namespace zylo

// A macro rather than a function, so that the format and its arguments reach
// the platform call as written and the compiler checks them against each
// other, through the format attribute the platform declares its call with.
// That printf-style call is the log's one way in, so it stays, C-style
// variadic as it is. The log call's result is of no use to a caller and is
// dropped.
#define ZYL_LOG(priority, ...)                              \
    /* NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg) */ \
    static_cast<void>(__android_log_print((priority), ::zylo::kLogTag, __VA_ARGS__))

#endif  // ZYLO_COMMON_SRC_LOG_H
