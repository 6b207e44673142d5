#!/usr/bin/env python3
"""Writes a page text of about 1 MB as an RTF editor saves it: a font and a
colour table, paragraphs in several alignments, runs in bold, italic,
underline, colours and sizes, accented letters as \\'hh and a few \\u
escapes. Deterministic, so every run measures the same document."""
import random
import sys

target = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
out = sys.argv[1]
rnd = random.Random(20240314)
words = ("la webcam de ma maison montre le jardin chaque jour photo image page "
         "bienvenue ami soleil pluie matin soir visite merci heure ville").split()
accented = [r"caf\'e9", r"\'e9t\'e9", r"gar\'e7on", r"ch\'e2teau", r"for\'eat",
            r"na\'efve", r"\'e0 bient\'f4t", r"No\'ebl"]
parts = [r"{\rtf1\ansi\ansicpg1252\deff0\deflang1036{\fonttbl{\f0\fswiss\fcharset0 Arial;}"
         r"{\f1\fswiss\fprq2\fcharset0 Verdana;}{\f2\froman\fprq2\fcharset0 Times New Roman;}}",
         "\r\n", r"{\colortbl ;\red255\green0\blue0;\red0\green128\blue0;\red0\green0\blue255;}",
         "\r\n", r"{\*\generator Msftedit 5.41.21.2510;}\viewkind4\uc1"]
size = sum(len(p) for p in parts)
aligns = [r"\pard", r"\pard\qc", r"\pard\qr", r"\pard"]
while size < target:
    para = [rnd.choice(aligns), r"\f%d\fs%d " % (rnd.randrange(3), rnd.choice([20, 21, 24, 28]))]
    for _ in range(rnd.randrange(8, 40)):
        r = rnd.random()
        w = rnd.choice(words)
        if r < 0.55:
            para.append(w + " ")
        elif r < 0.65:
            para.append(r"\b " + w + r"\b0  ")
        elif r < 0.72:
            para.append(r"\i " + w + r"\i0  ")
        elif r < 0.77:
            para.append(r"\ul " + w + r"\ulnone  ")
        elif r < 0.85:
            para.append(r"\cf%d " % rnd.randrange(1, 4) + w + r"\cf0  ")
        elif r < 0.95:
            para.append(rnd.choice(accented) + " ")
        elif r < 0.97:
            para.append(r"\u8364? 10.5 ")
        else:
            para.append(w + ",  " + w + ". ")
    para.append("\\par\r\n")
    text = "".join(para)
    parts.append(text)
    size += len(text)
parts.append("}\r\n")
with open(out, "w", encoding="ascii", newline="") as f:
    f.write("".join(parts))
