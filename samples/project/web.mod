.. Die Web-Seiten des Beispielprojekts.
..   GET  ohne Parameter      die Kundenliste
..   GET  ?Kunde=NR           die Kundenkarte (Bericht Kunden.Karte) mit einem Formular
..   POST Kunde=NR&NAME=...   speichert die Texte des Formulars und zeigt die Liste
..   GET  ?Liste              der Bericht Kunden.Liste: nach Orten, mit Notizen und Bildern
.. Alle Werte gehen HTML-kodiert in die Seite (CGIWRITEHTM, in den Berichten TOHTML).  Gespeichert wird über den Text
.. eines Feldes (SETFIELD); die Verknüpfung ORT wird nie mit einem Text belegt, denn das
.. legte einen neuen Ort an.

PROCEDURE OnOpenCgi: REAL
  RETURN 0
ENDPROC

PROCEDURE OnCloseCgi: REAL
  RETURN 0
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
  .. Karte bekommt die Nummer des Datensatzes; der Bericht Kunden.Karte hat eine Variable
  .. gleichen Namens, die beim Drucken diesen Wert übernimmt.
  LET satz = 0
  LET Karte = 0
  IF wahl <> ""
    SUB
      IF GETFIELD(KUNDEN, 1) = wahl
        LET satz = RECNO(KUNDEN)
        LET Karte = NR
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
  CGIWRITELN("<HTML><HEAD><TITLE>Kunden</TITLE></HEAD><BODY>")
  IF GETENV("REQUEST_METHOD") = "POST"
    IF satz > 0
      READREC(KUNDEN, satz)
      SETFIELD(KUNDEN, 2, CGIGETPARAM("NAME"))
      SETFIELD(KUNDEN, 3, CGIGETPARAM("UMSATZ"))
      SETFIELD(KUNDEN, 4, CGIGETPARAM("SEIT"))
      WRITEREC(KUNDEN, satz)
      CGIWRITELN("<P>Gespeichert.</P>")
    ELSE
      CGIWRITELN("<P>Kunde nicht gefunden.</P>")
    END
    LET satz = 0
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
    CGIWRITEHTM(GETFIELD(KUNDEN, 3))
    CGIWRITE("</TD><TD>")
    CGIWRITEHTM(GETFIELD(KUNDEN, 4))
    CGIWRITELN("</TD></TR>")
  ENDSUB
  CGIWRITELN("</TABLE>")
  CGIWRITELN("<P><A HREF='?Liste'>Liste nach Orten</A></P>")
  CGIWRITELN("</BODY></HTML>")
  RETURN 0
ENDPROC
