/*
 * Builds a fixed-size progress dialog that only Update shows. When hidden, Update resets the bar
 * to 0 and centres the dialog on the owner's top-level window before showing it, then sets the
 * maximum and position. Hiding is left to the callers.
 */
#include "mainwindow/progresswindow.h"

#include <QVBoxLayout>

namespace torvaej {

TProgressfrm::TProgressfrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName("Progressfrm");
    setWindowTitle("Progress");
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(356, 109);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel("Please,wait...", this);
    label_->setObjectName("lbl1");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("ProgressBar1");
    bar_->setFixedWidth(300);

    layout->addWidget(label_);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
}

void TProgressfrm::SetTexts(const QString& caption, const QString& label) {
    setWindowTitle(caption);
    label_->setText(label);
    bar_->setAccessibleName(caption);
}

void TProgressfrm::Update(int maximum, int position) {
    if (!isVisible()) {
        bar_->setValue(0);
        // rect().center() is in the dialog's own coordinates, so subtracting it from the owner's
        // centre gives the top-left corner that centres the dialog; without an owner, Qt chooses
        // the place.
        if (owner_) move(owner_->window()->geometry().center() - rect().center());
        show();
    }
    bar_->setMaximum(maximum);
    bar_->setValue(position);
}

} // namespace torvaej
