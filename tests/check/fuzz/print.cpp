// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0

#include "print.h"

namespace fuzz {

std::string standalone(const Program&, int, bool) {
    return "";
}

}  // namespace fuzz
