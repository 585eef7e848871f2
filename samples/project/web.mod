.. Die Web-Seiten des Beispielprojekts.
..   GET  ohne Parameter      die Kundenliste
..   GET  ?Kunde=NR           die Kundenkarte (Bericht Kunden.Karte) mit einem Formular
..   POST Kunde=NR&TEXTNAME=...&TEXTUMSATZ=...&TEXTSEIT=...
..                            prüft die Texte des Formulars, speichert sie und zeigt die Liste;
..                            was ein Feld nicht halten kann (ein leerer oder zu langer Name,
..                            ein Steuerzeichen, zu viele Stellen, ein Zeichen, das das Projekt
..                            nicht speichern kann, keine Zahl, kein Datum), zeigt die Karte
..                            wieder, mit den Eingaben und dem Grund neben dem Feld, und nichts
..                            wird gespeichert
..   GET  ?Liste              der Bericht Kunden.Liste: nach Orten, mit Notizen und Bildern
.. Alle Werte gehen HTML-kodiert in die Seite (CGIWRITEHTM, in den Berichten TOHTML und die
.. Prozedur Attribut).  Gespeichert wird über den Text eines Feldes (SETFIELD); die
.. Verknüpfung ORT wird nie mit einem Text belegt, denn das legte einen neuen Ort an.  Zahlen
.. stehen überall mit Dezimalkomma (1250,50); eingegeben werden sie mit Komma oder Punkt.

.. Was Eingabe über das zuletzt gelesene Feld weiß (siehe dort).
LET Eingegeben = 0
LET Fremd = 0
LET Voll = 0

PROCEDURE OnOpenCgi: REAL
  RETURN 0
ENDPROC

PROCEDURE OnCloseCgi: REAL
  RETURN 0
ENDPROC

.. Das Zeichen an der Stelle i.
PROCEDURE Zeichen(t: STRING; i: REAL): STRING
  RETURN LEFTSTR(RIGHTSTR(t, LENGTH(t) - i + 1), 1)
ENDPROC

.. Ob der Text eine Zahl ist: Ziffern mit höchstens einem Komma oder Punkt, vorn vielleicht
.. ein Vorzeichen.  Wie viele Stellen das Feld hält, sagen Vorkommastellen und
.. Nachkommastellen.
PROCEDURE IstZahl(t: STRING): REAL
  LET n = LENGTH(t)
  IF n = 0
    RETURN 0
  END
  LET i = 1
  IF POS(Zeichen(t, 1), "+-") > 0
    LET i = 2
  END
  LET ziffern = 0
  LET trenner = 0
  WHILE i <= n
    LET z = Zeichen(t, i)
    IF POS(z, "0123456789") > 0
      LET ziffern = ziffern + 1
    ELSE
      IF (POS(z, ",.") = 0) OR (trenner > 0)
        RETURN 0
      END
      LET trenner = 1
    END
    LET i = i + 1
  END
  IF ziffern = 0
    RETURN 0
  END
  RETURN 1
ENDPROC

.. Die Stellen nach dem Komma (oder Punkt) einer Zahl.
PROCEDURE Nachkommastellen(t: STRING): REAL
  LET p = POS(",", t) + POS(".", t)
  IF p = 0
    RETURN 0
  END
  RETURN LENGTH(t) - p
ENDPROC

.. Die Stellen vor dem Komma einer Zahl, ohne die Nullen vorn.  Das Feld UMSATZ hält 9 davon
.. mit 2 Stellen nach dem Komma genau; mehr Stellen speicherte es gerundet.
PROCEDURE Vorkommastellen(t: STRING): REAL
  LET n = 0
  LET i = 1
  WHILE i <= LENGTH(t)
    LET z = Zeichen(t, i)
    IF POS(z, ",.") > 0
      RETURN n
    END
    IF (POS(z, "123456789") > 0) OR ((z = "0") AND (n > 0))
      LET n = n + 1
    END
    LET i = i + 1
  END
  RETURN n
ENDPROC

.. Steht an der Stelle i eine Zeichenreferenz wie &#8364; für ein Zeichen, das das Projekt
.. nicht speichern kann, ist das ihre Länge, sonst 0.  So kommen solche Zeichen an: ein
.. Browser schickt, was der Zeichensatz der Seite nicht kennt, als Referenz, und die Zeichen,
.. die nur die Seite kennt (etwa das Euro-Zeichen), gibt das Formular ebenso weiter.
PROCEDURE Fremdzeichen(t: STRING; i: REAL): REAL
  IF (Zeichen(t, i) <> "&") OR (Zeichen(t, i + 1) <> "#")
    RETURN 0
  END
  LET k = i + 2
  LET code = 0
  LET weiter = 1
  WHILE weiter = 1
    LET ziffer = 0
    IF (k <= LENGTH(t)) AND (k - i < 10)
      LET ziffer = POS(Zeichen(t, k), "0123456789")
    END
    IF ziffer > 0
      LET code = code * 10 + ziffer - 1
      LET k = k + 1
    ELSE
      LET weiter = 0
    END
  END
  IF (k = i + 2) OR (Zeichen(t, k) <> ";")
    RETURN 0
  END
  IF (code < 128) OR ((code > 159) AND (code < 256))
    RETURN 0
  END
  RETURN k - i + 1
ENDPROC

.. Ob der Text ein Steuerzeichen hat (die Zeichen 0 bis 31, etwa Tabulator und Zeilenende,
.. und 127): die Felder des Formulars sind Zeilen, was sie halten, ist sichtbarer Text.
PROCEDURE HatSteuerzeichen(t: STRING): REAL
  LET i = 1
  WHILE i <= LENGTH(t)
    LET c = ASC(Zeichen(t, i))
    IF (c < 32) OR (c = 127)
      RETURN 1
    END
    LET i = i + 1
  END
  RETURN 0
ENDPROC

.. Ein Feld des Formulars, wie es eingegeben ist.  Ein Text hat hier höchstens 255 Zeichen:
.. INITCGI gibt einem Feld nicht mehr und lässt den Rest fort.  Ganz hebt es nur die Felder
.. auf, deren Name mit TEXT beginnt, als Abschrift in RAMTEXT, die CGIGETPARAM dorthin
.. zurücklegt; darum heißen die Eingabefelder der Karte TEXTNAME, TEXTUMSATZ und TEXTSEIT.
.. Eingabe liest die Abschrift in Stücken und gibt den Text ohne Leerzeichen vorn und hinten
.. (höchstens seine ersten 255 Zeichen); dazu Eingegeben: wie viele Zeichen er hat (eine
.. Referenz wie &#8364; ist ein Zeichen), Fremd: 1, wenn er irgendwo ein Zeichen hat, das das
.. Projekt nicht speichern kann, und Voll: 1, wenn er länger ist, als RAMTEXT halten kann (dann
.. zählt Eingegeben nur, was RAMTEXT hält).
PROCEDURE Eingabe(feld: STRING): STRING
  LET Eingegeben = 0
  LET Fremd = 0
  LET Voll = 0
  CGIGETPARAM(feld)
  IF GETSIZE("RAMTEXT") >= 65535
    LET Voll = 1
  END
  LET slot = RESET("RAMTEXT")
  LET text = ""
  LET rest = ""
  LET vorn = 0
  LET hinten = 0
  LET begonnen = 0
  LET ende = 0
  WHILE ende = 0
    LET w = rest
    IF EOT(slot) = 0
      LET w = w + READ(slot, 245)
    END
    LET ende = EOT(slot)
    .. Hinter dem, was eine volle Abschrift hält, steht nichts mehr (Nullbytes).
    IF (Voll = 1) AND (POS(CHR(0), w) > 0)
      LET w = LEFTSTR(w, POS(CHR(0), w) - 1)
      LET ende = 1
    END
    .. Eine Referenz, die in den letzten 10 Zeichen des Stücks beginnt, kann im nächsten
    .. weitergehen: sie kommt mit dem Rest ins nächste Stück.
    LET grenze = LENGTH(w)
    IF ende = 0
      LET grenze = LENGTH(w) - 10
    END
    LET stelle = grenze
    LET mehr = 0
    LET i = 1
    LET weiter = 1
    WHILE weiter = 1
      LET p = POS("&#", RIGHTSTR(w, LENGTH(w) - i + 1))
      IF (p = 0) OR (i + p - 1 > grenze)
        LET weiter = 0
      ELSE
        LET i = i + p - 1
        LET r = Fremdzeichen(w, i)
        IF r > 0
          LET Fremd = 1
          LET mehr = mehr + r - 1
          LET i = i + r
          IF i - 1 > stelle
            LET stelle = i - 1
          END
        ELSE
          LET i = i + 1
        END
      END
    END
    LET s = LEFTSTR(w, stelle)
    LET rest = RIGHTSTR(w, LENGTH(w) - stelle)
    LET Eingegeben = Eingegeben + LENGTH(s) - mehr
    IF RTRIM(s) = ""
      LET hinten = hinten + LENGTH(s)
    ELSE
      LET hinten = LENGTH(s) - LENGTH(RTRIM(s))
    END
    IF begonnen = 0
      LET vorn = vorn + LENGTH(s) - LENGTH(LTRIM(s))
      LET s = LTRIM(s)
      IF s <> ""
        LET begonnen = 1
      END
    END
    IF LENGTH(text) < 255
      LET text = text + LEFTSTR(s, 255 - LENGTH(text))
    END
  END
  IF begonnen = 0
    LET Eingegeben = 0
  ELSE
    LET Eingegeben = Eingegeben - vorn - hinten
  END
  RETURN RTRIM(text)
ENDPROC

.. Der Grund neben einem Feld, das mehr Zeichen hat, als es halten kann.
PROCEDURE ZuLang(hoechstens: REAL): STRING
  LET vorsatz = ""
  IF Voll = 1
    LET vorsatz = "mehr als "
  END
  RETURN "Zu lang: höchstens " + STR(hoechstens, 1, 0) + " Zeichen, eingegeben " + vorsatz + STR(Eingegeben, 1, 0) + "."
ENDPROC

.. Ein Text als Wert eines Attributs im Formular, höchstens 200 Zeichen HTML: Anführungszeichen,
.. &, < und > kodiert, Steuerzeichen als Referenz (&#9;), die Zeichen der Seite ab 160
.. (Buchstaben wie ä, Zeichen wie §) wie sie sind, und eine Referenz auf ein Zeichen, das das
.. Projekt nicht speichern kann, auch: so zeigt das Formular, was eingegeben war.
PROCEDURE Attribut(t: STRING): STRING
  LET aus = ""
  LET i = 1
  LET n = LENGTH(t)
  WHILE i <= n
    LET r = Fremdzeichen(t, i)
    IF r > 0
      LET z = LEFTSTR(RIGHTSTR(t, n - i + 1), r)
      LET i = i + r
    ELSE
      LET z = Zeichen(t, i)
      LET c = ASC(z)
      IF (c < 32) OR (c = 127)
        LET z = "&#" + STR(c, 1, 0) + ";"
      ELSE
        IF ASC(OEMTOANSI(z)) < 160
          LET z = TOHTML(z)
        END
      END
      LET i = i + 1
    END
    IF LENGTH(aus) + LENGTH(z) > 200
      RETURN aus
    END
    LET aus = aus + z
  END
  RETURN aus
ENDPROC

PROCEDURE Monatstage(dmonat: REAL; djahr: REAL): REAL
  IF dmonat = 2
    IF (djahr MOD 4 = 0) AND ((djahr MOD 100 <> 0) OR (djahr MOD 400 = 0))
      RETURN 29
    END
    RETURN 28
  END
  IF (dmonat = 4) OR (dmonat = 6) OR (dmonat = 9) OR (dmonat = 11)
    RETURN 30
  END
  RETURN 31
ENDPROC

.. Ob der Text ein Datum ist, so wie die Tabelle es liest: Tag.Monat.Jahr, ein Jahr unter
.. 100 ab 1900 gezählt, ohne Jahr 1900 (1.2.3 ist der 1. Februar 1903).  Leer heißt: kein
.. Datum.  Mehr als 10 Zeichen liest die Tabelle nicht.
PROCEDURE IstDatum(t: STRING): REAL
  LET n = LENGTH(t)
  IF n = 0
    RETURN 1
  END
  IF n > 10
    RETURN 0
  END
  LET teil = 1
  LET dtag = 0
  LET dmonat = 0
  LET djahr = 0
  LET i = 1
  WHILE i <= n
    LET z = Zeichen(t, i)
    LET ziffer = POS(z, "0123456789")
    IF ziffer > 0
      IF teil = 1
        LET dtag = dtag * 10 + ziffer - 1
      END
      IF teil = 2
        LET dmonat = dmonat * 10 + ziffer - 1
      END
      IF teil = 3
        LET djahr = djahr * 10 + ziffer - 1
      END
    ELSE
      IF (z <> ".") OR (teil = 3)
        RETURN 0
      END
      LET teil = teil + 1
    END
    LET i = i + 1
  END
  IF (teil = 1) OR (djahr > 9999)
    RETURN 0
  END
  IF djahr < 100
    LET djahr = djahr + 1900
  END
  IF (dtag = 0) OR (dmonat = 0) OR (dmonat > 12)
    RETURN 0
  END
  IF dtag > Monatstage(dmonat, djahr)
    RETURN 0
  END
  RETURN 1
ENDPROC

PROCEDURE OnWWWQuery: REAL
  LET wahl = ""
  LET q = GETENV("QUERY_STRING")
  IF q = "Liste"
    CGIWRITELN("Content-type: text/html")
    CGIWRITELN("")
    Run("Kunden.Liste", 0)
    RETURN 0
  END
  IF LEFTSTR(q, 6) = "Kunde="
    LET wahl = RIGHTSTR(q, LENGTH(q) - 6)
  END
  IF GETENV("REQUEST_METHOD") = "POST"
    INITCGI
    LET wahl = CGIGETPARAM("Kunde")
  END
  .. Der gewählte Kunde: seine Nummer als Text verglichen, nie als Formel ausgewertet.
  .. Karte bekommt die Nummer des Datensatzes, die Ein-Variablen die Werte des Formulars,
  .. die Html-Variablen dieselben als Werte der Eingabefelder, die Hinweise stehen neben den
  .. Feldern, die Meldung darüber; der Bericht Kunden.Karte hat Variablen gleichen Namens, die
  .. beim Drucken diese Werte übernehmen.
  LET satz = 0
  LET Karte = 0
  LET EinName = ""
  LET EinUmsatz = ""
  LET EinSeit = ""
  LET Meldung = ""
  LET HinweisName = ""
  LET HinweisUmsatz = ""
  LET HinweisSeit = ""
  LET HtmlName = ""
  LET HtmlUmsatz = ""
  LET HtmlSeit = ""
  IF wahl <> ""
    SUB
      IF GETFIELD(KUNDEN, 1) = wahl
        LET satz = RECNO(KUNDEN)
        LET Karte = NR
        LET EinName = GETFIELD(KUNDEN, 2)
        LET EinUmsatz = STR(UMSATZ, 1, 2)
        LET EinSeit = GETFIELD(KUNDEN, 4)
      END
    ENDSUB
  END
  CGIWRITELN("Content-type: text/html")
  CGIWRITELN("")
  IF GETENV("REQUEST_METHOD") <> "POST"
    IF satz > 0
      LET HtmlName = Attribut(EinName)
      LET HtmlUmsatz = Attribut(EinUmsatz)
      LET HtmlSeit = Attribut(EinSeit)
      Run("Kunden.Karte", 0)
      RETURN 0
    END
  END
  IF GETENV("REQUEST_METHOD") = "POST"
    IF satz > 0
      .. Was ein Feld nicht so halten kann, wie es eingegeben ist, wird nicht gespeichert.
      LET EinName = Eingabe("TEXTNAME")
      IF (EinName = "") AND (Voll = 0)
        LET HinweisName = "Bitte einen Namen eingeben."
      ELSE
        IF HatSteuerzeichen(EinName) = 1
          LET HinweisName = "Enthält ein Steuerzeichen (etwa einen Tabulator)."
        ELSE
          IF Fremd = 1
            LET HinweisName = "Enthält ein Zeichen, das das Projekt nicht speichern kann."
          ELSE
            IF (Eingegeben > 40) OR (Voll = 1)
              LET HinweisName = ZuLang(40)
            END
          END
        END
      END
      .. Von einem Text über 255 Zeichen ist hier nur der Anfang zu sehen: was über den
      .. Anfang zu sagen ist, gilt für den ganzen Text; ist der Anfang eine Zahl, ist der Text
      .. zu lang.  Ein Datum hat höchstens 10 Zeichen.
      LET EinUmsatz = Eingabe("TEXTUMSATZ")
      IF IstZahl(EinUmsatz) = 0
        LET HinweisUmsatz = "Keine Zahl. Bitte so eingeben: 1250,50"
      ELSE
        IF Vorkommastellen(EinUmsatz) > 9
          LET HinweisUmsatz = "Zu viele Stellen: höchstens 9 vor dem Komma."
        ELSE
          IF Nachkommastellen(EinUmsatz) > 2
            LET HinweisUmsatz = "Zu viele Stellen: höchstens 2 nach dem Komma."
          ELSE
            IF (Eingegeben > 255) OR (Voll = 1)
              LET HinweisUmsatz = ZuLang(255)
            END
          END
        END
      END
      LET EinSeit = Eingabe("TEXTSEIT")
      IF (IstDatum(EinSeit) = 0) OR (Voll = 1)
        LET HinweisSeit = "Kein gültiges Datum. Bitte so eingeben: 15.01.1995"
      END
      IF (HinweisName <> "") OR (HinweisUmsatz <> "") OR (HinweisSeit <> "")
        .. Nichts wird gespeichert: die Karte noch einmal, mit den Eingaben.
        LET Meldung = "Nicht gespeichert. Bitte die Angaben berichtigen."
        LET HtmlName = Attribut(EinName)
        LET HtmlUmsatz = Attribut(EinUmsatz)
        LET HtmlSeit = Attribut(EinSeit)
        Run("Kunden.Karte", 0)
        RETURN 0
      END
      READREC(KUNDEN, satz)
      SETFIELD(KUNDEN, 2, EinName)
      SETFIELD(KUNDEN, 3, EinUmsatz)
      SETFIELD(KUNDEN, 4, EinSeit)
      WRITEREC(KUNDEN, satz)
      CGIWRITELN("<HTML><HEAD><TITLE>Kunden</TITLE></HEAD><BODY>")
      CGIWRITELN("<P>Gespeichert.</P>")
      .. Ein Datum, das die Tabelle anders liest als geschrieben (1.1.1), wird gesagt.
      IF RTRIM(GETFIELD(KUNDEN, 4)) <> EinSeit
        CGIWRITEHTM("Kunde seit: gelesen als " + RTRIM(GETFIELD(KUNDEN, 4)) + ".")
        CGIWRITELN("<BR>")
      END
    ELSE
      CGIWRITELN("<HTML><HEAD><TITLE>Kunden</TITLE></HEAD><BODY>")
      CGIWRITELN("<P>Kunde nicht gefunden.</P>")
    END
    LET satz = 0
  ELSE
    CGIWRITELN("<HTML><HEAD><TITLE>Kunden</TITLE></HEAD><BODY>")
  END
  CGIWRITELN("<H1>Kunden</H1><TABLE BORDER='1'>")
  CGIWRITELN("<TR><TH>Name</TH><TH>Ort</TH><TH>Umsatz</TH><TH>Kunde seit</TH></TR>")
  SUB
    CGIWRITE("<TR><TD><A HREF='?Kunde=")
    CGIWRITEHTM(GETFIELD(KUNDEN, 1))
    CGIWRITE("'>")
    CGIWRITEHTM(NAME)
    CGIWRITE("</A></TD><TD>")
    CGIWRITEHTM(ORTE.NAME)
    CGIWRITE("</TD><TD>")
    CGIWRITEHTM(STR(UMSATZ, 1, 2))
    CGIWRITE("</TD><TD>")
    CGIWRITEHTM(GETFIELD(KUNDEN, 4))
    CGIWRITELN("</TD></TR>")
  ENDSUB
  CGIWRITELN("</TABLE>")
  CGIWRITELN("<P><A HREF='?Liste'>Liste nach Orten</A></P>")
  CGIWRITELN("</BODY></HTML>")
  RETURN 0
ENDPROC
