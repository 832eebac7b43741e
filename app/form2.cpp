#include "app/form2.h"

#include "app/skin/skincolors.h"
#include "app/skinpictures.h"
#include "app/windowstates.h"

#include "common/randompick.h"
#include "common/waits.h"
#include "library/settingskeys.h"
#include "library/songpath.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

namespace {

constexpr int kWidth = 252;  // 3780 twips
constexpr int kHeight = 131; // 1965 twips
constexpr int kTwipsPerInch = 1440;
constexpr int kDanceJumps = 35;

// A step of loading that fails is skipped and loading goes on.
template <typename Step> void skipOnFailure(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    } catch (...) {
    }
}

QLabel* makeLabel(QWidget* parent, const QRect& place) {
    auto* label = new QLabel(parent);
    label->setGeometry(place);
    return label;
}

ClickArea* makeArea(QWidget* parent, const char* name, const QRect& place) {
    auto* area = new ClickArea(parent);
    area->setObjectName(QLatin1String(name));
    area->setGeometry(place);
    return area;
}

// Draws the open song's row in the skin's accent colour, bold, so that the list shows what plays.
class OpenSongDelegate : public QStyledItemDelegate {
  public:
    OpenSongDelegate(std::function<QString()> openSong, QObject* parent)
        : QStyledItemDelegate(parent), openSong_(std::move(openSong)) {}

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString open = openSong_();
        if (open.isEmpty() || index.data(Qt::DisplayRole).toString() != open)
            return;
        option->font.setBold(true);
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            option->palette.setColor(group, QPalette::Text, kSkinAccent);
    }

  private:
    std::function<QString()> openSong_;
};

} // namespace

std::int64_t DancePosition(std::int64_t extentTwips, float r) {
    const std::int64_t span = extentTwips - 200;
    const auto pos = static_cast<std::int64_t>(std::floor(static_cast<double>(span) * r + 1.0));
    // A draw just below 1 on a huge extent must not round past the last position.
    return span >= 1 ? std::clamp<std::int64_t>(pos, 1, span) : pos;
}

Form2::Form2(Form2Deps deps, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool), player_(deps.player),
      settings_(deps.settings), end_(deps.end), room_(deps.room),
      commands_(commands::CommandDeps{player_, File1, deps.settings, store, deps.end, deps.room,
                                      deps.downloadPageAddress, deps.tagIndex,
                                      deps.loudnessIndex}) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    skin_ = kSkin.image();
    setPalette(SkinPalette());
    // The skin's one size of text, whatever font size the desktop's theme asks for: the
    // list's rows and the count are drawn into boxes of the skin's size.
    QFont skinFont(QStringLiteral("DejaVu Sans"));
    skinFont.setPixelSize(12);
    setFont(skinFont);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(kIcon32.image()));
    icon.addPixmap(QPixmap::fromImage(kIcon16.image()));
    setWindowIcon(icon);

    buildControls();
    commands_.setWindowControl(this);
    player_.setSongChanged([this] { openSongChanged(); });
    connect(&File1, &library::SongList::listed, this, &Form2::openSongChanged);

    connect(&Chat1, &chatmonitor::Chat::ChatMsg, this,
            [this](const QString& Screen_Name, const QString& What_Said,
                   const QString& Signed_On_Then) {
                commands_.Chat1_ChatMsg(Screen_Name, What_Said, Signed_On_Then);
            });

    // The labels follow the song list within one 10 ms tick of a change. The ticks run on
    // for a moment after the last change, then the timers sleep until the next one: an
    // idle player must not wake a hundred times a second.
    for (QTimer* timer : {&Timer1, &Timer2}) {
        timer->setSingleShot(true);
        timer->setInterval(10);
    }
    connect(&Timer1, &QTimer::timeout, this, [this] {
        Timer1_Timer();
        if (--ticksLeft_[0] > 0)
            Timer1.start();
    });
    connect(&Timer2, &QTimer::timeout, this, [this] {
        Timer2_Timer();
        if (--ticksLeft_[1] > 0)
            Timer2.start();
    });
    const auto changed = [this] { songListChanged(); };
    connect(&File1, &library::SongList::selectionChanged, this, changed);
    connect(&File1, &QAbstractItemModel::modelReset, this, changed);
    connect(&File1, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&File1, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&File1, &QAbstractItemModel::dataChanged, this, changed);
    connect(&File1, &QAbstractItemModel::layoutChanged, this, changed);
    songListChanged();
}

void Form2::songListChanged() {
    ticksLeft_[0] = ticksLeft_[1] = kLabelTicksAfterChange;
    for (QTimer* timer : {&Timer1, &Timer2})
        if (!timer->isActive())
            timer->start();
}

Form2::~Form2() {
    // The controls outlive the members: they go back to the application's style first.
    File1View->verticalScrollBar()->setStyle(nullptr);
    Check1->setStyle(nullptr);
}

void Form2::buildControls() {
    File1View = new QListView(this);
    File1View->setObjectName(QStringLiteral("File1"));
    File1View->setGeometry(8, 24, 225, 58);
    File1View->setModel(&File1);
    File1View->setSelectionMode(QAbstractItemView::SingleSelection);
    File1View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    File1View->setFrameShape(QFrame::NoFrame);
    File1View->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    File1View->setUniformItemSizes(true);
    // Songs in subfolders have long names: keep the folder's start and the song's own name.
    File1View->setTextElideMode(Qt::ElideMiddle);
    File1View->verticalScrollBar()->setStyle(&style_);
    File1View->setItemDelegate(new OpenSongDelegate([this] { return openSong_; }, File1View));

    // The selection, not the current item: a list that takes the focus makes its first
    // entry current without selecting it.
    connect(File1View->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_)
            return;
        const QModelIndexList rows = File1View->selectionModel()->selectedRows();
        File1.setSelectedIndex(rows.isEmpty() ? -1 : rows.first().row());
    });
    connect(&File1, &library::SongList::selectionChanged, this, &Form2::syncSelectionToView);

    Label3 = makeLabel(this, QRect(200, 8, 25, 17));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setText(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignCenter);

    // Their places over the painted "adv", "Pause", "Random", "Stop", "Play", "exit".
    Image1 = makeArea(this, "Image1", QRect(192, 88, 25, 17));
    Image2 = makeArea(this, "Image2", QRect(152, 88, 25, 17));
    Image3 = makeArea(this, "Image3", QRect(104, 88, 33, 17));
    Image4 = makeArea(this, "Image4", QRect(56, 88, 33, 17));
    Image5 = makeArea(this, "Image5", QRect(8, 88, 41, 17));
    Image6 = makeArea(this, "Image6", QRect(224, 88, 25, 17));
    connect(Image1, &ClickArea::clicked, this, &Form2::Image1_Click);
    connect(Image2, &ClickArea::clicked, this, &Form2::Image2_Click);
    connect(Image3, &ClickArea::clicked, this, &Form2::Image3_Click);
    connect(Image4, &ClickArea::clicked, this, &Form2::Image4_Click);
    connect(Image5, &ClickArea::clicked, this, &Form2::Image5_Click);
    connect(Image6, &ClickArea::clicked, this, &Form2::Image6_Click);

    Knob = makeArea(this, "Knob", QRect(233, 6, 16, 16));
    Knob->setToolTip(tr("Chat window"));
    connect(Knob, &ClickArea::clicked, this, &Form2::chatWindowWanted);

    // Too narrow for its caption: only the box shows.
    Check1 = new QCheckBox(QStringLiteral("Check1"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(216, 112, 9, 13);
    Check1->setStyle(&style_);
    connect(Check1, &QCheckBox::clicked, this, &Form2::Check1_Click);
}

void Form2::openSongChanged() {
    const QString file = player_.currentFile();
    const QString name = file.isEmpty() ? QString()
                                        : library::SongNameOf(File1.folder(), File1.folder(), file);
    if (name == openSong_)
        return;
    openSong_ = name;
    File1View->viewport()->update();
}

void Form2::syncSelectionToView(int index) {
    QItemSelectionModel* selection = File1View->selectionModel();
    const QModelIndex wanted = File1.index(index, 0);
    const QModelIndexList rows = selection->selectedRows();
    if (wanted.isValid() ? rows == QModelIndexList{wanted} : rows.isEmpty())
        return;
    syncingSelection_ = true;
    if (wanted.isValid()) {
        selection->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
        File1View->scrollTo(wanted);
    } else {
        selection->clear();
    }
    syncingSelection_ = false;
}

void Form2::Form_Load() {
    bool listed = false;
    skipOnFailure([this, &listed] {
        const QString folder =
            library::readSetting(settings_, library::settingsKey("mp3dir", "dir"));
        listed = !folder.isEmpty() && File1.setFolder(folder);
    });
    // Without a stored folder that lists: the folder the program started in.
    if (!listed)
        File1.setFolder(File1.folder());
    // The kept volume is the one the player starts at, so that ".vol?" tells the truth.
    skipOnFailure([this] { commands_.ApplyKeptVolume(); });
    skipOnFailure([this] { commands_.ApplyKeptLoudness(); });
    skipOnFailure([this] { PinOnTop(); });
    skipOnFailure([this] { Chat1.start(); });
    skipOnFailure([this] { Chat2.start(); });
    skipOnFailure([this] {
        for (const QString& line : commands::HelpLines())
            store.List1.append(line);
    });
    skipOnFailure([this] { Label3->setText(QString::number(File1.count())); });
    emit folderListed();
    skipOnFailure([this] { commands_.AnnounceLoad(); });
}

void Form2::PinOnTop() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Reading the handle creates the window; it stays hidden.
    winId();
}

void Form2::Image5_Click() {
    player_.stop();
    const QString name = store.Label1;
    // With nothing selected there is no song to join, the player refuses the empty path,
    // stays stopped and nothing is said in the room.
    commands_.NoteStateChange();
    if (!player_.open(library::SongPath(File1.folder(), name)))
        return;
    room_.say(commands::ReplyPrefix() + QStringLiteral("playing ") + name);
}

void Form2::Image4_Click() {
    commands_.RunLocalCommand(QStringLiteral(".stop"));
}

void Form2::Image3_Click() {
    commands_.PlayRandomSong();
}

void Form2::Image2_Click() {
    commands_.RunLocalCommand(QStringLiteral(".pause"));
}

void Form2::Image1_Click() {
    commands_.AnnounceCredits(1);
}

void Form2::Label1_Click() {
    Image1_Click();
}

void Form2::Image6_Click() {
    commands_.AnnounceUnload();
    WindowDance();
    end_.endNow();
}

void Form2::WindowDance() {
    QScreen* where = screen();
    if (!where)
        return;
    const QRect area = where->geometry();
    const double dpi = where->logicalDotsPerInch() > 0 ? where->logicalDotsPerInch() : 96.0;
    const auto toTwips = [dpi](int pixels) {
        return static_cast<std::int64_t>(std::llround(pixels * kTwipsPerInch / dpi));
    };
    const auto toPixels = [dpi](std::int64_t twips) {
        return static_cast<int>(std::llround(static_cast<double>(twips) * dpi / kTwipsPerInch));
    };
    const std::int64_t widthTwips = toTwips(area.width());
    const std::int64_t heightTwips = toTwips(area.height());

    common::RandomSource& random = common::randomSource();
    for (int jump = 1; jump <= kDanceJumps; ++jump) {
        random.reseedFromClock();
        common::PumpOnce();
        const std::int64_t x = DancePosition(widthTwips, random.next());
        random.reseedFromClock();
        common::PumpOnce();
        const std::int64_t y = DancePosition(heightTwips, random.next());
        common::PumpOnce();
        move(area.left() + toPixels(x), pos().y());
        move(pos().x(), area.top() + toPixels(y));
        common::PumpOnce();
    }
}

void Form2::Check1_Click() {
    if (Check1->checkState() == Qt::Checked)
        player_.setMute(true);
    if (Check1->checkState() == Qt::Unchecked)
        player_.setMute(false);
    commands_.NoteStateChange();
}

void Form2::Timer1_Timer() {
    store.Label1 = File1.selectedName();
}

// QLabel ignores a text equal to the one it shows, so an idle tick repaints nothing.
void Form2::Timer2_Timer() {
    Label3->setText(QString::number(File1.count()));
}

void Form2::Form_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // The move begins once the pointer has moved with the button held: a window manager
    // handed a move by a press that is released at once (openbox) carries the window on
    // until the next click.
    dragArmed_ = true;
}

void Form2::hideMainWindow() {
    if (isVisible()) {
        hiddenAt_ = pos();
        hiddenByCommand_ = true;
    }
    hide();
    emit mainWindowHidden();
}

void Form2::showMainWindow() {
    // A window manager places a window that is mapped again as a new one unless it is told
    // where. Setting the native window's position marks the place as the program's own
    // choice, also when the toolkit already holds that position.
    if (hiddenByCommand_ && !isVisible()) {
        hiddenByCommand_ = false;
        move(hiddenAt_);
        if (QWindow* window = windowHandle())
            window->setPosition(hiddenAt_);
    }
    show();
}

bool Form2::startSystemMove() {
    QWindow* window = windowHandle();
    return window && window->startSystemMove();
}

void Form2::BeginWindowDrag() {
    if (startSystemMove())
        return;
    // No window manager to carry the move: follow the pointer until the release.
    dragging_ = true;
    dragOffset_ = pressGlobal_ - pos();
}

void Form2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On a scaled screen the skin drawn with more pixels, so that it stays sharp.
    if (devicePixelRatioF() > 1.0) {
        if (skin2x_.isNull()) {
            skin2x_ = kSkin2x.image();
            skin2x_.setDevicePixelRatio(2);
        }
        painter.drawImage(0, 0, skin2x_);
        return;
    }
    painter.drawImage(0, 0, skin_);
}

void Form2::showEvent(QShowEvent*) {
    // Sent before the window is mapped, which is when these states must be written.
    WriteWindowStates(*this);
    // What the labels show may have changed while hidden.
    songListChanged();
}

void Form2::mousePressEvent(QMouseEvent* event) {
    // Presses on the song list, the count, the click areas and the mute box belong to
    // them, also when they pass the event on.
    const QPoint at = event->position().toPoint();
    if (childAt(at)) {
        event->ignore();
        return;
    }
    event->accept();
    pressGlobal_ = event->globalPosition().toPoint();
    Form_MouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void Form2::mouseMoveEvent(QMouseEvent* event) {
    if (dragArmed_) {
        if (!(event->buttons() & Qt::MouseButtonMask)) {
            dragArmed_ = false;
            return;
        }
        if ((event->globalPosition().toPoint() - pressGlobal_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        dragArmed_ = false;
        BeginWindowDrag();
    }
    if (!dragging_)
        return;
    if (!(event->buttons() & Qt::MouseButtonMask)) {
        dragging_ = false;
        return;
    }
    move(event->globalPosition().toPoint() - dragOffset_);
}

void Form2::mouseReleaseEvent(QMouseEvent* event) {
    dragArmed_ = false;
    if (!dragging_)
        return;
    move(event->globalPosition().toPoint() - dragOffset_);
    if (!(event->buttons() & Qt::MouseButtonMask))
        dragging_ = false;
}

} // namespace app
