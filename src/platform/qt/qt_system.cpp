#include "qt_system.h"

#include "qt_platform.h"
#include "qt_text.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zq::qt {

QString findSystemInformationProgram()
{
    for (const char* name : {"hardinfo2", "hardinfo", "kinfocenter", "gnome-system-monitor"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool QtPlatform::fileExists(const Text& path) const
{
    return QFileInfo(toQString(path)).isFile();
}

StartResult QtPlatform::startProgram(const Text& path)
{
    const QString program = toQString(path);
    // A bare name would be looked up on PATH; only a full path is started.
    if (!QFileInfo(program).isAbsolute())
        return {false, u"Not a full path: " + path};
    QProcess process;
    process.setProgram(program);
    if (!process.startDetached())
        return {false, process.errorString().toStdU16String()};
    return {true, {}};
}

} // namespace zq::qt
