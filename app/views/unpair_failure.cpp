// SPDX-License-Identifier: Apache-2.0
#include "views/unpair_failure.h"

#include <QMessageBox>

#include "views/text_style.h"

namespace kelomar {

// Builds a critical message box with a short headline and a longer explanation, then shows it
// without waiting for an answer.
void showUnpairFailure(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Critical, uiText("No se pudo desemparejar"),
                                uiText("No se pudo desemparejar"), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        uiText("No se pudo guardar la identidad nueva: los dispositivos emparejados siguen "
               "pudiendo conectarse. Comprueba que quede espacio en el disco y que el llavero "
               "esté desbloqueado, y vuelve a intentarlo."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("unpairFailure"));
    // Unlike exec(), open() returns immediately, so the box must be on the heap to outlive this
    // function.
    box->open();
}

}  // namespace kelomar
