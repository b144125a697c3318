// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The body of tests/instrument's project, which is only configured.
int main() {
    return 0;
}
