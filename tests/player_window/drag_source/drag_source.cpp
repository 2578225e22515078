// Another program's drag of files: a small window at the given place of the screen that, once
// the left button goes down on it, drags the files named on its command line as file URLs
// through the window system (XDND on X11), then stays 5 seconds for the target to fetch them and ends with 0
// when the drop was taken.
//
//   zel_drag_source X Y FILE...
//
// It prints "ready" once its window shows, and "dropped" or "refused" when the drag ends.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class TSource : public QWidget {
 public:
  explicit TSource(QList<QUrl> urls) : FUrls(std::move(urls)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(FUrls);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    std::printf("%s\n", done == Qt::IgnoreAction ? "refused" : "dropped");
    std::fflush(stdout);
    // The target fetches the files from this program after the drop: it stays a while, as
    // a file manager would.
    QTimer::singleShot(5000, [done] { QCoreApplication::exit(done == Qt::IgnoreAction ? 1 : 0); });
  }
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(200, this, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  }

 private:
  QList<QUrl> FUrls;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 4) return 2;
  QList<QUrl> urls;
  for (int i = 3; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  TSource source(urls);
  source.setWindowFlag(Qt::FramelessWindowHint);
  source.setGeometry(atoi(argv[1]), atoi(argv[2]), 120, 120);
  source.show();
  return app.exec();
}
