#include "UpdaterApplication.h"

#include "ApplicationPaths.h"
#include "ExceptionQt.h"
#include "MessageBoxes.h"

#include <QWidget>

UpdaterApplication::UpdaterApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(applicationTitle(applicationFilePath())) {}

bool UpdaterApplication::notify(QObject* receiver, QEvent* event) {
    // Every event delivery, the window's dispatched handlers included, is wrapped: a
    // std::exception is shown and the event counts as handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showError(error);
        return true;
    }
}

void UpdaterApplication::showError(const std::exception& error) {
    // A held mouse grab is released first, so the message box can take clicks.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    showMessageBox(activeWindow(), title_, withFullStop(errorMessage(error)), QMessageBox::Critical,
                   {QMessageBox::Ok}, QMessageBox::Ok);
}

QString withFullStop(const QString& message) {
    // Example: "Falhou" becomes "Falhou."; a message ending in '.', '!' or ')' is left as it is.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}
