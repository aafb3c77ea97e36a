// Saves a text through the real backend, as the main window does once it has
// the file name and the text box's text. Exit status 0 when saved, with the
// count of characters written as "?" on stdout; 1 with the reason when not.
// Usage: zq_save_probe PATH UNITS         a text of UNITS letters
//        zq_save_probe PATH --text FILE   the text held in FILE as UTF-16LE
//        zq_save_probe --start            what a start does of saves that were
//                                         interrupted: each notice on a line
// The Windows program has its twin in tests/win32/save_probe.cpp.

#include "main_window/module_text_writer.h"
#include "qt_platform.h"
#include "save/interrupted_save.h"

#include <QFile>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--start") == 0) {
        zq::qt::QtPlatform platform(argc, argv, u"Save probe");
        for (const zq::save::InterruptedSave& save : zq::save::takeInterruptedSaves(platform.fileSystem()))
            std::printf("%s\n",
                        QString::fromStdU16String(zq::save::interruptedSaveNotice(save)).toLocal8Bit().constData());
        return 0;
    }
    const bool fromFile = argc == 4 && std::strcmp(argv[2], "--text") == 0;
    if (argc != 3 && !fromFile) {
        std::fprintf(stderr, "usage: %s PATH UNITS | %s PATH --text FILE\n", argv[0], argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::u16string text;
    if (fromFile) {
        QFile file(QString::fromLocal8Bit(argv[3]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: %s\n", argv[3], qPrintable(file.errorString()));
            return 2;
        }
        // Copied unit by unit: a lone surrogate must reach the save as it is.
        static_assert(std::endian::native == std::endian::little);
        const QByteArray bytes = file.readAll();
        text.resize(static_cast<std::size_t>(bytes.size()) / sizeof(char16_t));
        std::memcpy(text.data(), bytes.constData(), text.size() * sizeof(char16_t));
    } else {
        const std::size_t units = std::strtoull(argv[2], nullptr, 10);
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(u'a' + i % 26);
    }

    zq::qt::QtPlatform platform(argc, argv, u"Save probe");
    zq::CopiedTextReader reader(std::move(text));
    const zq::WriteResult result = zq::writeModuleText(platform, path.toStdU16String(), reader);
    if (result.written) {
        std::printf("%zu\n", result.replaced);
        return 0;
    }
    std::printf("%s\n", QString::fromStdU16String(result.reason).toLocal8Bit().constData());
    return 1;
}
