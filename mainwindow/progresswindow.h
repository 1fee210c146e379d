#pragma once
// The progress window of a load: a label and a bar, above the main window,
// without title-bar buttons. Application-modal while shown: nothing else of
// the program can be started while the work it shows runs.

#include <QDialog>
#include <QLabel>
#include <QProgressBar>

namespace torvaej {

class TProgressfrm : public QDialog {
public:
    explicit TProgressfrm(QWidget* parent = nullptr);

    // Shows the window if hidden (the bar starts from 0 then) and sets the
    // bar's maximum and position.
    void Update(int maximum, int position);
    void SetTexts(const QString& caption, const QString& label);
    // The window it is shown centred on.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    QProgressBar& Bar() { return *bar_; }

protected:
    // Closing is the caller's: Escape and the window manager's close do nothing.
    void reject() override {}

private:
    QWidget* owner_ = nullptr;
    QLabel* label_;
    QProgressBar* bar_;
};

} // namespace torvaej
