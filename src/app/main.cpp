#include "about/frm_about.h"
#include "app/identity.h"
#include "main_window/form1.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    auto platform = zq::createPlatform(argc, argv, zq::kApp.title);
    zq::frmAbout about(*platform, zq::kApp);
    zq::Form1 form1(*platform, [&about] { about.Show(); });
    // Without its main window the program has nothing to show; it has said why.
    if (!form1.Show())
        return 1;
    return platform->run();
}
