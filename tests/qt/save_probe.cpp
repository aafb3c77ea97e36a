// Saves a text of a given length through the real backend, as the main
// window does. Exit status 0 when saved; 1 with the reason on stdout when not.
// Usage: zq_save_probe PATH UNITS

#include "main_window/module_text_writer.h"
#include "qt_platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH UNITS\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const std::size_t units = std::strtoull(argv[2], nullptr, 10);

    zq::qt::QtPlatform platform(argc, argv, u"Save probe");
    std::u16string text(units, u'x');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(u'a' + i % 26);

    zq::CopiedTextReader reader(std::move(text));
    const zq::WriteResult result = zq::writeModuleText(platform, path.toStdU16String(), reader);
    if (result.written)
        return 0;
    std::printf("%s\n", QString::fromStdU16String(result.reason).toLocal8Bit().constData());
    return 1;
}
