/*
 * Lets other programs dial, hang up and switch to 8-bit sound over DDE. Macro text from a
 * conversation or from the command line goes through ParseDdeMacro to ExecuteDdeMacro, which
 * drives the call manager. In the other direction, the manager's item texts are handed to the DDE
 * server through OnDdeItem. The open conversations are counted, and the manager's DdeActive
 * follows that count and decides whether the texts set here go out.
 */
#include "telephony/app/kalvex_dde.h"

#include "platform/dde/dde_server.h"
#include "telephony/app/book_store.h"

namespace kalvex {

TDdeMacro ParseDdeMacro(const QString& Line) {
    QString line = Line;
    if (line.size() > 1 && line.startsWith(u' ')) line.remove(0, 1);
    // The argument is upper-cased along with the command. " connect 030 12" gives CONNECT with the
    // argument "030 12", because only the first remaining blank separates.
    for (QChar& c : line)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    TDdeMacro m;
    const qsizetype p = line.indexOf(u' ');
    const QString command = p < 0 ? QString() : line.left(p);
    m.Argument = p < 0 ? line : line.mid(p + 1);
    if (command == u"CONNECT")
        m.Command = ddeConnect;
    else if (command == u"DISCONNECT")
        m.Command = ddeDisconnect;
    else if (command == u"8BIT")
        m.Command = dde8Bit;
    return m;
}

TKalvexDde::TKalvexDde(TCallManager& Manager, TBookStore* Book)
    : manager_(Manager), book_(Book),
      server_(std::make_unique<platform::dde::DdeServer>(QString::fromLatin1(kService))) {
    server_->AddTopic(QString::fromLatin1(kTopic));
    // One DdeActive for every conversation: item texts go out while any is open.
    server_->OnOpen = [this](int, const QString&) {
        Debug(QStringLiteral("DDE-Verbindung aktiv"));
        ++open_;
        manager_.DdeActive = true;
    };
    server_->OnClose = [this](int) {
        Debug(QStringLiteral("DDE-Verbindung geschlossen"));
        // The floor of 0 keeps a surplus close from making the count negative, which would leave
        // DdeActive off after the next open.
        open_ = std::max(0, open_ - 1);
        manager_.DdeActive = open_ > 0;
    };
    server_->OnExecute = [this](int, const QString& text) {
        // A transaction's lines: only the first is run.
        const QString first = text.split(u'\r').first().split(u'\n').first();
        if (text.isEmpty()) return;
        Debug(QStringLiteral("DDE-Makro: ") + first);
        ExecuteDdeMacro(TDialOrigin::None, first);
    };
    server_->OnPoke = [this](int, const QString&, const QString&) {
        Debug(QStringLiteral("DDEServerItemPokeData"));
    };
    // The callback captures this object, so the destructor takes it back. The manager must outlive
    // this object.
    manager_.OnDdeItem = [this](const QString& text) {
        server_->SetItemText(QString::fromLatin1(kItem), text);
    };
}

TKalvexDde::~TKalvexDde() { manager_.OnDdeItem = nullptr; }

bool TKalvexDde::Start(QString* Error) { return server_->Listen(Error); }

// Has to run before destruction, while OnDdeItem is still connected.
void TKalvexDde::Close() {
    if (manager_.DdeActive) manager_.SetDdeItem(QStringLiteral("DDE/CLOSE"));
}

void TKalvexDde::RunAroundLineRequest(const std::function<void()>& Request, const QString& Text) {
    // The text goes out before the line request (whose wait may already bring the line's
    // report of the call), or after the operation when it made none.
    bool told = false;
    // Text is copied but told is a reference into this call's frame, so the hook has to be cleared
    // before the method returns. told is set even without a conversation, which keeps the text
    // from going out late.
    auto tell = [this, Text, &told] {
        told = true;
        if (manager_.DdeActive) manager_.SetDdeItem(Text);
    };
    manager_.OnBeforeLineRequest = tell;
    Request();
    manager_.OnBeforeLineRequest = nullptr;
    if (!told) tell();
}

void TKalvexDde::ExecuteDdeMacro(TDialOrigin Origin, const QString& Line) {
    const TDdeMacro m = ParseDdeMacro(Line);
    switch (m.Command) {
    case ddeConnect: {
        // The number stands in as name and picture 0 as picture, so a missing book or an unknown
        // number still gives a usable call. Only an empty name becomes "unbekannt".
        TBookEntry entry;
        entry.Rufnummer = m.Argument;
        entry.Name = m.Argument;
        entry.Bild = QStringLiteral("0");
        if (book_) book_->LookupNameByNumber(m.Argument, entry);
        const QString name = entry.Name.isEmpty() ? QStringLiteral("unbekannt") : entry.Name;
        // MakeCall is given the origin but no number, so the call has to be added first.
        manager_.AddCall(m.Argument, name, 0, csIdle, entry.Bild.toInt(), QString(), entry.Klingel);
        RunAroundLineRequest([this, &m, Origin] { manager_.MakeCall(Origin); },
                             QStringLiteral("CONNECTING TO ") + m.Argument);
        break;
    }
    case ddeDisconnect:
        RunAroundLineRequest([this] { manager_.Disconnect(); }, QStringLiteral("DISCONNECTING"));
        break;
    case dde8Bit:
        if (OnEightBit) OnEightBit();
        break;
    default:
        break;
    }
}

}  // namespace kalvex
