// vykInst: fetches the product into a folder that several devices share.
#include "app/application.h"
#include "app/installer.h"
#include "net/server_settings.h"

int main(int argc, char** argv)
{
    vyk::VykApplication app(argc, argv);
    vyk::settingsEnvironment();  // the server's settings leave the environment before anything is started
    vyk::TinstallForm installForm;
    installForm.show();
    installForm.activateWindow();
    return app.exec();
}
