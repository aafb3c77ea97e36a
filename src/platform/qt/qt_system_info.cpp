#include "qt_system_info.h"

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

} // namespace zq::qt
