/*
 * Wires each window's signal to the other's method; repeated calls add nothing.
 */
#include "WindowLinks.h"

#include "Unit1.h"
#include "Unit5.h"

void ConnectLinksWindow(TForm1& mainWindow, TForm5& linksWindow)
{
    // A duplicate connection would show the modal window twice per request.
    QObject::connect(&mainWindow, &TForm1::linksRequested, &linksWindow, &TForm5::showFor,
                     Qt::UniqueConnection);
    QObject::connect(&linksWindow, &TForm5::hashChosen, &mainWindow, &TForm1::selectHash,
                     Qt::UniqueConnection);
}
