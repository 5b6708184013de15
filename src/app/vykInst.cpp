// vykInst: fetches the product into a folder that several devices share.
#include "app/application.h"
#include "app/installer.h"

int main(int argc, char** argv)
{
    vyk::VykApplication app(argc, argv);
    vyk::TinstallForm installForm;
    installForm.show();
    installForm.activateWindow();
    return app.exec();
}
