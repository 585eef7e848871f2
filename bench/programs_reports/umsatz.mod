.. Umsatzauswertung
..
.. Fuer jeden Posten der Relation UMSATZ: Netto, Rabatt, Steuer, Brutto,
.. Versandkosten, Preisklasse und Bonuspunkte; dazu Summen, Zaehler und
.. Extremwerte ueber alle Posten.
..
.. AUSWERTUNG geht einmal ueber alle Posten und liefert ihre Zahl.  Die
.. Ergebnisse stehen danach in den Variablen des Moduls.

VARDEF ANZAHL, STORNOS, SUMMEMENGE: REAL
VARDEF SUMMENETTO, SUMMERABATT, SUMMESTEUER, SUMMEBRUTTO: REAL
VARDEF SUMMEVERSAND, SUMMEPUNKTE: REAL
VARDEF MAXBRUTTO, MINBRUTTO: REAL
VARDEF KLASSE1, KLASSE2, KLASSE3, KLASSE4: REAL
VARDEF ANZAHLA, ANZAHLB, ANZAHLC: REAL
VARDEF GROSSMENGEN, AUSLANDBRUTTO, VERSANDFREI: REAL
VARDEF TEUERSTE: REAL

.. ---- Betraege eines Postens ---------------------------------------------

.. Der Warenwert eines Postens.
PROCEDURE NETTO(m: REAL; p: REAL): REAL
  RETURN m * p
ENDPROC

.. Der Rabattsatz haengt von der Kundenart und vom Warenwert ab:
.. Art A bekommt ab 200 fuenf, ab 500 zehn Prozent, sonst zwei;
.. Art B ab 1000 acht Prozent, sonst eins; alle anderen nichts.
PROCEDURE RABATTSATZ(art: STRING; n: REAL): REAL
  IF art = 'A'
    IF n > 500
      RETURN 0.1
    ELSIF n > 200
      RETURN 0.05
    END
    RETURN 0.02
  ELSIF art = 'B'
    IF n > 1000
      RETURN 0.08
    END
    RETURN 0.01
  END
  RETURN 0
ENDPROC

.. Der Rabatt in Geld.
PROCEDURE RABATT(art: STRING; n: REAL): REAL
  RETURN n * RABATTSATZ(art, n)
ENDPROC

.. Der Steuersatz des Lieferlandes.
PROCEDURE STEUERSATZ(land: STRING): REAL
  IF land = 'DE'
    RETURN 0.19
  ELSIF land = 'AT'
    RETURN 0.2
  ELSIF land = 'CH'
    RETURN 0.077
  END
  RETURN 0
ENDPROC

.. Die Steuer auf den Warenwert nach Rabatt.
PROCEDURE STEUER(n: REAL; r: REAL; land: STRING): REAL
  RETURN (n - r) * STEUERSATZ(land)
ENDPROC

.. Der Endbetrag.
PROCEDURE BRUTTO(n: REAL; r: REAL; s: REAL): REAL
  RETURN n - r + s
ENDPROC

.. Versandkosten: ab 1000 Warenwert frei; im Inland 4.90, sonst 12.50;
.. jedes Stueck ueber zehn kostet 0.50 mehr.
PROCEDURE VERSAND(m: REAL; land: STRING; n: REAL): REAL
  VARDEF kosten: REAL
  IF n >= 1000
    RETURN 0
  END
  IF land = 'DE'
    LET kosten = 4.9
  ELSE
    LET kosten = 12.5
  END
  IF m > 10
    LET kosten = kosten + (m - 10) * 0.5
  END
  RETURN kosten
ENDPROC

.. ---- Einordnung ---------------------------------------------------------

.. Die Preisklasse eines Endbetrags: 1 unter 100, 2 unter 500,
.. 3 unter 1000, sonst 4.
PROCEDURE KLASSE(b: REAL): REAL
  IF b < 100
    RETURN 1
  ELSIF b < 500
    RETURN 2
  ELSIF b < 1000
    RETURN 3
  END
  RETURN 4
ENDPROC

.. Bonuspunkte: einer je angefangene zehn ganze Geldeinheiten, fuer
.. Art A doppelt, hoechstens 500.
PROCEDURE PUNKTE(b: REAL; art: STRING): REAL
  VARDEF pkt: REAL
  LET pkt = INT(b / 10)
  IF art = 'A'
    LET pkt = pkt * 2
  END
  IF pkt > 500
    LET pkt = 500
  END
  RETURN pkt
ENDPROC

.. Eine grosse Menge: mehr als 20 Stueck, oder mehr als 15 Stueck
.. einer Ware unter 10.
PROCEDURE GROSSEMENGE(m: REAL; p: REAL): REAL
  IF m > 20
    RETURN 1
  END
  IF m > 15 AND p < 10
    RETURN 1
  END
  RETURN 0
ENDPROC

.. ---- Zaehler -------------------------------------------------------------

.. Zaehlt einen Endbetrag in seiner Preisklasse.
PROCEDURE ZAEHLEKLASSE(k: REAL): REAL
  IF k = 1
    LET KLASSE1 = KLASSE1 + 1
  ELSIF k = 2
    LET KLASSE2 = KLASSE2 + 1
  ELSIF k = 3
    LET KLASSE3 = KLASSE3 + 1
  ELSE
    LET KLASSE4 = KLASSE4 + 1
  END
  RETURN k
ENDPROC

.. Zaehlt einen Posten bei seiner Kundenart.
PROCEDURE ZAEHLEART(art: STRING): REAL
  IF art = 'A'
    LET ANZAHLA = ANZAHLA + 1
  ELSIF art = 'B'
    LET ANZAHLB = ANZAHLB + 1
  ELSE
    LET ANZAHLC = ANZAHLC + 1
  END
  RETURN 0
ENDPROC

.. Merkt sich den hoechsten und den niedrigsten Endbetrag und die
.. Nummer des teuersten Postens.
PROCEDURE EXTREMWERTE(b: REAL; nr: REAL): REAL
  IF b > MAXBRUTTO
    LET MAXBRUTTO = b
    LET TEUERSTE = nr
  END
  IF b < MINBRUTTO
    LET MINBRUTTO = b
  END
  RETURN 0
ENDPROC

.. ---- Anfang und Durchlauf ------------------------------------------------

.. Setzt alle Ergebnisse zurueck.
PROCEDURE ANFANG: REAL
  LET ANZAHL = 0
  LET STORNOS = 0
  LET SUMMEMENGE = 0
  LET SUMMENETTO = 0
  LET SUMMERABATT = 0
  LET SUMMESTEUER = 0
  LET SUMMEBRUTTO = 0
  LET SUMMEVERSAND = 0
  LET SUMMEPUNKTE = 0
  LET MAXBRUTTO = 0
  LET MINBRUTTO = 1000000000
  LET KLASSE1 = 0
  LET KLASSE2 = 0
  LET KLASSE3 = 0
  LET KLASSE4 = 0
  LET ANZAHLA = 0
  LET ANZAHLB = 0
  LET ANZAHLC = 0
  LET GROSSMENGEN = 0
  LET AUSLANDBRUTTO = 0
  LET VERSANDFREI = 0
  LET TEUERSTE = 0
  RETURN 0
ENDPROC

.. Ein Posten: alle Betraege, dann die Summen und Zaehler.  Stornierte
.. Posten werden nur gezaehlt.
PROCEDURE EINPOSTEN(nr: REAL; m: REAL; p: REAL; art: STRING; land: STRING; storno: REAL): REAL
  VARDEF n, r, s, b, v, k: REAL
  LET ANZAHL = ANZAHL + 1
  IF storno <> 0
    LET STORNOS = STORNOS + 1
    RETURN 0
  END
  LET n = NETTO(m, p)
  LET r = RABATT(art, n)
  LET s = STEUER(n, r, land)
  LET b = BRUTTO(n, r, s)
  LET v = VERSAND(m, land, n)
  LET k = ZAEHLEKLASSE(KLASSE(b))
  LET SUMMEMENGE = SUMMEMENGE + m
  LET SUMMENETTO = SUMMENETTO + n
  LET SUMMERABATT = SUMMERABATT + r
  LET SUMMESTEUER = SUMMESTEUER + s
  LET SUMMEBRUTTO = SUMMEBRUTTO + b
  LET SUMMEVERSAND = SUMMEVERSAND + v
  LET SUMMEPUNKTE = SUMMEPUNKTE + PUNKTE(b, art)
  IF v = 0
    LET VERSANDFREI = VERSANDFREI + 1
  END
  IF land <> 'DE'
    LET AUSLANDBRUTTO = AUSLANDBRUTTO + b
  END
  LET GROSSMENGEN = GROSSMENGEN + GROSSEMENGE(m, p)
  LET k = ZAEHLEART(art)
  LET k = EXTREMWERTE(b, nr)
  RETURN b
ENDPROC

.. Geht ueber alle Posten der Relation.
PROCEDURE AUSWERTUNG: REAL
  VARDEF x: REAL
  LET x = ANFANG
  SUB
    LET x = EINPOSTEN(NR, MENGE, PREIS, ART, LAND, STORNO)
  ENDSUB
  RETURN ANZAHL
ENDPROC

.. ---- Kennzahlen nach dem Durchlauf ---------------------------------------

.. Der mittlere Endbetrag der nicht stornierten Posten.
PROCEDURE MITTEL: REAL
  IF ANZAHL - STORNOS = 0
    RETURN 0
  END
  RETURN SUMMEBRUTTO / (ANZAHL - STORNOS)
ENDPROC

.. Der Anteil des Rabatts am Warenwert in Prozent.
PROCEDURE RABATTQUOTE: REAL
  IF SUMMENETTO = 0
    RETURN 0
  END
  RETURN SUMMERABATT * 100 / SUMMENETTO
ENDPROC

.. Der Anteil des Auslands am Endbetrag in Prozent.
PROCEDURE AUSLANDSQUOTE: REAL
  IF SUMMEBRUTTO = 0
    RETURN 0
  END
  RETURN AUSLANDBRUTTO * 100 / SUMMEBRUTTO
ENDPROC

.. Die Stornoquote in Prozent.
PROCEDURE STORNOQUOTE: REAL
  IF ANZAHL = 0
    RETURN 0
  END
  RETURN STORNOS * 100 / ANZAHL
ENDPROC
