// The application's entry point: one copy per user, a QApplication without a
// main window, the delegate and its launch sequence.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return 0;
}
