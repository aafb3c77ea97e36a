#!/usr/bin/env python3
"""The same module text saved by the Linux program and by the Windows program
under Wine, under each locale below, must give the same bytes and the same
count of characters written as "?": every BMP character (each unpaired
surrogate among them) on a line of its own, then what modders type. Both are
saved through each program's zq_save_probe. The locales are made with Debian's `locales` sources into a
folder of the test's own (LOCPATH), so nothing of the system changes.

Usage: same_bytes_test.py WINDOWS_SAVE_PROBE
The Linux program's probe is named by ZQ_LINUX_SAVE_PROBE; without it the
test is skipped (exit status 77).
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Locale, and one character with its bytes in the ANSI code page that Windows
# gives the locale: proof that the locale was in force on both sides.
LOCALES = [
    ("C", "\u00e9", b"\xe9"),  # 1252
    ("en_US.UTF-8", "\u00e9", b"\xe9"),  # 1252
    ("de_DE.UTF-8", "\u00df", b"\xdf"),  # 1252
    ("ru_RU.UTF-8", "\u0416", b"\xc6"),  # 1251
    ("ru_RU.KOI8-R", "\u0416", b"\xc6"),  # 1251: the locale's own character set plays no part
    ("ja_JP.UTF-8", "\u3053", b"\x82\xb1"),  # 932
    ("pl_PL.UTF-8", "\u0142", b"\xb3"),  # 1250
    ("el_GR.UTF-8", "\u03a9", b"\xd9"),  # 1253
    ("tr_TR.UTF-8", "\u015f", b"\xfe"),  # 1254
    ("he_IL.UTF-8", "\u05e9", b"\xf9"),  # 1255
    ("ar_EG.UTF-8", "\u0639", b"\xda"),  # 1256
    ("lt_LT.UTF-8", "\u0105", b"\xe0"),  # 1257
    ("vi_VN.UTF-8", "\u0111", b"\xf0"),  # 1258
    ("th_TH.UTF-8", "\u0e01", b"\xa1"),  # 874
    ("zh_CN.UTF-8", "\u4e2d", b"\xd6\xd0"),  # 936
    ("ko_KR.UTF-8", "\ud55c", b"\xc7\xd1"),  # 949
    ("zh_TW.UTF-8", "\u4e2d", b"\xa4\xa4"),  # 950
]

# What modders type, a line each; every character of it beyond the BMP is
# also saved on a line of its own, so that a difference names the character.
SAMPLES = [
    "ASCII: c1a0 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./ 0123456789",
    "Western: caf\u00e9 na\u00efve \u00fcber Stra\u00dfe ni\u00f1o \u0153uvre \u00e5 \u00f8 \u00e6 \u00e7 "
    "\u00c0\u00c9\u00ce\u00d5\u00dc\u00ff \u20ac\u00a3\u00a5\u00a9\u00ae\u00b0\u00b1\u00b5\u00bf\u00a1\u00ab\u00bb "
    "\u2018\u2019\u201c\u201d\u2026\u2013\u2014\u2122 \u00a0nbsp",
    "Cyrillic: \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0401\u0451 \u0416\u0436 \u0429\u0449 "
    "\u042a\u044a \u042b\u044b \u042d\u044d \u042e\u044e \u042f\u044f \u0404\u0454 \u0406\u0456 \u0407\u0457 "
    "\u0490\u0491 \u040e\u045e \u2116",
    "Greek: \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5 "
    "\u0391\u03a9\u03b1\u03c9 \u03ac\u03ad\u03ae\u03af\u03cc\u03cd\u03ce \u03ca\u03cb\u0390\u03b0 \u03c2 \u0386\u038f",
    # Kana, kanji, half-width kana, and characters that Japanese text on Linux
    # holds where Windows has look-alikes: wave dash, yen and overline, dashes.
    "Japanese: \u3053\u3093\u306b\u3061\u306f\u4e16\u754c \u30ab\u30bf\u30ab\u30ca \uff76\uff80\uff76\uff85 "
    "\u6f22\u5b57 \u30fc\u30fb\u300c\u300d\u3002\u3001 \uff5e\u301c \uffe5\u00a5 \u203e \u2015\u2014 \u2212\uff0d "
    "\u2016\u2225 \u00a2\u00a3\u00ac\uffe0\uffe1\uffe2",
    "Central European: za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144 \u010d\u0159\u016f \u0151\u0171",
    "Turkish: \u011f\u011e\u0131\u0130\u015f\u015e",
    "Hebrew: \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05b0\u05b4\u05bc \ufb2a\ufb4b",
    "Arabic: \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u060c\u061f",
    "Baltic: \u0105\u010d\u0119\u0117\u012f\u0161\u0173\u016b\u017e \u0101\u0113\u012b\u0137\u013c\u0146",
    # Precomposed letters that the code page writes only as a base and a
    # combining mark: Windows, converting character by character, writes "?".
    "Vietnamese: Ti\u1ebfng Vi\u1ec7t \u0111\u0110 \u01a1\u01b0 \u00e0\u00e1\u00e3 \u1ea1 \u0300\u0301\u0340",
    "Thai: \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01 \u0e3f",
    "Chinese: \u4f60\u597d\u4e16\u754c \u4e2d\u6587 \u7e41\u9ad4 \u3000\uff0c\u2027",
    "Korean: \uc548\ub155\ud558\uc138\uc694 \ud55c\uad6d\uc5b4 \u3131\u314f",
    "Emoji: \U0001F600 \U0001F44D\U0001F3FD \U0001F1E9\U0001F1EA",
    "Lone surrogates: \ud800 \udc00 a\udbffb",
]

# Each shape of line break, inside a line and at the end of the text.
LINE_BREAKS = "CR LF\r\nLF\nCR\rCR CR LF\r\r\nLF CR\n\rtwo LF\n\nCR LF twice\r\n\r\nLF at the end\n"


def characters():
    # CR and LF are the line breaks between them.
    seen = [chr(u) for u in range(0x10000) if u not in (0x0A, 0x0D)]
    for sample in SAMPLES:
        for c in sample:
            if ord(c) > 0xFFFF and c not in seen:
                seen.append(c)
    return seen


def module_text():
    """The text, and the number of its lines that hold one character each."""
    chars = characters()
    return "\n".join(chars + SAMPLES) + "\n" + LINE_BREAKS, len(chars)


# Differing characters named in full for each locale; the rest are counted.
SHOWN = 40


def printable(c):
    if 0xD800 <= ord(c) <= 0xDFFF:
        return "(unpaired surrogate)"
    return c if c.isprintable() else "(not printable)"


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def name(c):
    return "U+%04X" % ord(c)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def make_locale(locpath, locale):
    base, charmap = locale.split(".")
    folder = os.path.join(locpath, locale)
    run = subprocess.run(["localedef", "-i", base, "-f", charmap, folder], capture_output=True, text=True)
    # localedef exits 1 when it only warned.
    if run.returncode not in (0, 1) or not os.path.isdir(folder):
        return "localedef %s: %s" % (locale, (run.stderr or run.stdout).strip())
    return None


def save(command, env, expect_file):
    run = subprocess.run(command, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    output = run.stdout.strip()
    if run.returncode != 0 or not output.isdigit() or not os.path.isfile(expect_file):
        return None, "%s failed (%d): %s %s" % (command[0], run.returncode, output, run.stderr.strip())
    with open(expect_file, "rb") as f:
        return (f.read(), int(output)), None


def compare(linux, windows, char_lines, proof):
    """The differences, as lines of text; none when the files are equal."""
    (linux_bytes, linux_replaced), (windows_bytes, windows_replaced) = linux, windows
    problems = []
    differing = 0
    chars = characters()
    linux_lines = linux_bytes.split(b"\r\n", char_lines)
    windows_lines = windows_bytes.split(b"\r\n", char_lines)
    if len(linux_lines) <= char_lines or len(windows_lines) <= char_lines:
        return ["the files do not hold a line for each character"]
    for c, mine, theirs in zip(chars, linux_lines, windows_lines):
        if mine != theirs:
            differing += 1
            if differing <= SHOWN:
                problems.append("%s %s: Linux %s, Windows %s" % (name(c), printable(c), mine.hex(" ") or "nothing",
                                                                 theirs.hex(" ") or "nothing"))
        if c == proof[0] and theirs != proof[1]:
            problems.append("%s is %s under Wine, not %s: was the locale in force?"
                            % (name(c), theirs.hex(" "), proof[1].hex(" ")))
    if differing > SHOWN:
        problems.append("and %d characters more" % (differing - SHOWN))
    if linux_lines[char_lines] != windows_lines[char_lines]:
        mine, theirs = linux_lines[char_lines], windows_lines[char_lines]
        at = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b), min(len(mine), len(theirs)))
        problems.append("the sample lines and line breaks differ from byte %d: Linux %s, Windows %s"
                        % (at, mine[at:at + 16].hex(" "), theirs[at:at + 16].hex(" ")))
    if linux_replaced != windows_replaced:
        problems.append("characters written as \"?\": Linux %d, Windows %d" % (linux_replaced, windows_replaced))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    windows_probe = sys.argv[1]
    linux_probe = os.environ.get("ZQ_LINUX_SAVE_PROBE", "")
    if not linux_probe:
        print("SKIP: set ZQ_LINUX_SAVE_PROBE to the Linux build's zq_save_probe to compare the two programs")
        return SKIP
    for program in (linux_probe, windows_probe):
        if not os.path.isfile(program):
            print("FAIL: no such program: %s" % program)
            return 1

    lacking = [locale for locale, proof, _ in LOCALES if proof not in characters()]
    if lacking:
        print("FAIL: the text lacks the character that shows the locale in force for %s" % ", ".join(lacking))
        return 1

    work = tempfile.mkdtemp(prefix="zq-same-bytes.")
    try:
        locpath = os.path.join(work, "locales")
        runtime = os.path.join(work, "runtime")
        os.makedirs(locpath)
        os.makedirs(runtime, mode=0o700)
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            made = list(pool.map(lambda l: make_locale(locpath, l[0]), [l for l in LOCALES if l[0] != "C"]))
        errors = [e for e in made if e]
        if errors:
            print("FAIL: the locales could not be made:\n  " + "\n  ".join(errors))
            return 1

        text, char_lines = module_text()
        fixture = os.path.join(work, "module.utf16")
        with open(fixture, "wb") as f:
            f.write(utf16(text))

        base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        base.update(LOCPATH=locpath, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
        failed = 0
        for locale, *proof in LOCALES:
            env = dict(base, LC_ALL=locale)
            linux_file = os.path.join(work, "linux.zq")
            windows_file = os.path.join(work, "windows.zq")
            for stale in (linux_file, windows_file):
                if os.path.exists(stale):
                    os.remove(stale)
            linux, error = save([linux_probe, linux_file, "--text", fixture], env, linux_file)
            if not error:
                windows, error = save(
                    ["wine", windows_probe, windows_path(windows_file), "--text", windows_path(fixture)], env,
                    windows_file)
            problems = [error] if error else compare(linux, windows, char_lines, proof)
            if problems:
                failed += 1
                print("FAIL %s: %d differences" % (locale, len(problems)))
                for problem in problems:
                    print("  " + problem)
            else:
                print("PASS %s: %d bytes, %d characters written as \"?\"" % (locale, len(linux[0]), linux[1]))
        print("%d of %d locales gave the same file from both programs" % (len(LOCALES) - failed, len(LOCALES)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
