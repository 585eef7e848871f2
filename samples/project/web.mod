.. Die Web-Seiten des Beispielprojekts.
..   GET  ohne Parameter      die Kundenliste
..   GET  ?Kunde=NR           die Kundenkarte (Bericht Kunden.Karte) mit einem Formular
..   POST Kunde=NR&NAME=...   prüft die Texte des Formulars, speichert sie und zeigt die Liste;
..                            mit einer falschen Angabe zeigt es die Karte wieder, mit den
..                            Eingaben und dem Fehler neben dem Feld, und speichert nichts
..   GET  ?Liste              der Bericht Kunden.Liste: nach Orten, mit Notizen und Bildern
.. Alle Werte gehen HTML-kodiert in die Seite (CGIWRITEHTM, in den Berichten TOHTML).  Gespeichert wird über den Text
.. eines Feldes (SETFIELD); die Verknüpfung ORT wird nie mit einem Text belegt, denn das
.. legte einen neuen Ort an.  Zahlen stehen überall mit Dezimalkomma (1250,50); eingegeben
.. werden sie mit Komma oder Punkt.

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
.. ein Vorzeichen, höchstens 15 Zeichen (so viele liest die Tabelle).
PROCEDURE IstZahl(t: STRING): REAL
  LET n = LENGTH(t)
  IF (n = 0) OR (n > 15)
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
  .. die Hinweise stehen neben den Feldern, die Meldung darüber; der Bericht Kunden.Karte
  .. hat Variablen gleichen Namens, die beim Drucken diese Werte übernehmen.
  LET satz = 0
  LET Karte = 0
  LET EinName = ""
  LET EinUmsatz = ""
  LET EinSeit = ""
  LET Meldung = ""
  LET HinweisName = ""
  LET HinweisUmsatz = ""
  LET HinweisSeit = ""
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
      Run("Kunden.Karte", 0)
      RETURN 0
    END
  END
  IF GETENV("REQUEST_METHOD") = "POST"
    IF satz > 0
      LET EinName = LTRIM(RTRIM(CGIGETPARAM("NAME")))
      LET EinUmsatz = LTRIM(RTRIM(CGIGETPARAM("UMSATZ")))
      LET EinSeit = LTRIM(RTRIM(CGIGETPARAM("SEIT")))
      IF LENGTH(EinName) > 40
        LET HinweisName = "Höchstens 40 Zeichen: auf 40 gekürzt."
        LET EinName = LEFTSTR(EinName, 40)
      END
      IF IstZahl(EinUmsatz) = 0
        LET HinweisUmsatz = "Keine Zahl. Bitte so eingeben: 1250,50"
      END
      IF IstDatum(EinSeit) = 0
        LET HinweisSeit = "Kein gültiges Datum. Bitte so eingeben: 15.01.1995"
      END
      IF (HinweisUmsatz <> "") OR (HinweisSeit <> "")
        .. Nichts wird gespeichert: die Karte noch einmal, mit den Eingaben.
        LET Meldung = "Nicht gespeichert. Bitte die Angaben berichtigen."
        LET EinUmsatz = LEFTSTR(EinUmsatz, 30)
        LET EinSeit = LEFTSTR(EinSeit, 30)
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
      .. Was die Tabelle anders gelesen hat als eingegeben, wird gesagt.
      IF HinweisName <> ""
        CGIWRITEHTM("Der Name ist auf 40 Zeichen gekürzt: ")
        CGIWRITEHTM(GETFIELD(KUNDEN, 2))
        CGIWRITELN("<BR>")
      END
      IF Nachkommastellen(EinUmsatz) > 2
        CGIWRITEHTM("Der Umsatz ist auf " + STR(UMSATZ, 1, 2) + " gerundet.")
        CGIWRITELN("<BR>")
      END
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
