#!/usr/bin/env python3
"""Field accuracy and speed of receipt recognition on a labelled receipt dataset.

    tools/dataset-accuracy.py BUILD_DIR DATASET_DIR [--limit N] [--parser-only] [--details FILE]

The dataset holds img/NAME.jpg (the scanned receipt), box/NAME.csv (its transcription, one text
fragment a line: x1,y1,...,x4,y4,TEXT with corners in pixels, origin top left) and key/NAME.json
(the printed company, date and total).

Three readings run over the same pages in one run:
  1. parser alone: each transcription line becomes one block (box normalised by the image size,
     origin at the lower left, confidence 1.0) and goes through BUILD_DIR/tools/receipt-parse;
  2. end to end: BUILD_DIR/tools/receipt-scan on the image (decoding, recognition, parsing);
  3. plain `tesseract IMAGE stdout`, for timing only.
It prints the share of pages whose total, date and merchant come out right for 1 and 2, and the
median wall-clock seconds per page of 2 against 3. Totals compare as numbers (currency prefixes
dropped), dates as calendar days (the printed date read day first), merchants upper-cased with all
white space removed. Both timed programs run with OMP_THREAD_LIMIT=1, one page at a time.
"""

import argparse
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import time
from decimal import Decimal, InvalidOperation

MONTHS = {
    name: number
    for number, names in enumerate(
        [
            ("JAN", "JANUARY"), ("FEB", "FEBRUARY"), ("MAR", "MARCH"), ("APR", "APRIL"), ("MAY",),
            ("JUN", "JUNE"), ("JUL", "JULY"), ("AUG", "AUGUST"), ("SEP", "SEPT", "SEPTEMBER"),
            ("OCT", "OCTOBER"), ("NOV", "NOVEMBER"), ("DEC", "DECEMBER"),
        ],
        start=1,
    )
    for name in names
}


def image_size(path):
    """Width and height of a JPEG or PNG file, read from its header."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7 or marker == 0xFF:
            i += 1 if marker == 0xFF else 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise ValueError("no image size in " + path)


def transcription_blocks(csv_path, width, height):
    blocks = []
    with open(csv_path, encoding="utf-8", errors="replace", newline="") as f:
        for line in f:
            parts = line.rstrip("\r\n").split(",", 8)
            if len(parts) < 9:
                continue
            try:
                coords = [float(v) for v in parts[:8]]
            except ValueError:
                continue
            xs, ys = coords[0::2], coords[1::2]
            left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
            blocks.append({
                "text": parts[8],
                "confidence": 1.0,
                "box": [left / width, (height - bottom) / height, (right - left) / width, (bottom - top) / height],
            })
    return blocks


def amount(text):
    """The number in an amount text, without currency prefix or grouping; None when there is none."""
    if text is None:
        return None
    cleaned = re.sub(r"[^0-9.,\-]", "", str(text))
    if not re.search(r"\d", cleaned):
        return None
    if "," in cleaned and "." in cleaned:
        cleaned = cleaned.replace(",", "") if cleaned.rfind(".") > cleaned.rfind(",") else cleaned.replace(".", "").replace(",", ".")
    elif "," in cleaned:
        head, _, tail = cleaned.rpartition(",")
        cleaned = head.replace(",", "") + ("." if len(tail) != 3 else "") + tail
    try:
        return Decimal(cleaned).normalize()
    except InvalidOperation:
        return None


def year_of(text):
    year = int(text)
    return year + 2000 if year < 100 else year


def printed_day(text):
    """The calendar day of a printed date, read day first; None when it is no date."""
    if not text:
        return None
    t = text.upper().strip()
    m = re.search(r"(\d{4})\s*[-/.]\s*(\d{1,2})\s*[-/.]\s*(\d{1,2})", t)
    if m:
        return (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    m = re.search(r"(\d{1,2})\s*[-/.]\s*(\d{1,2})\s*[-/.]\s*(\d{2,4})", t)
    if m:
        day, month = int(m.group(1)), int(m.group(2))
        if month > 12 >= day:  # printed month first after all
            day, month = month, day
        return (year_of(m.group(3)), month, day)
    m = re.search(r"(\d{1,2})\s*[-/. ]?\s*([A-Z]{3,9})\.?\s*[-/.,]?\s*(\d{2,4})", t)
    if m and m.group(2) in MONTHS:
        return (year_of(m.group(3)), MONTHS[m.group(2)], int(m.group(1)))
    m = re.search(r"([A-Z]{3,9})\.?\s+(\d{1,2}),?\s+(\d{2,4})", t)
    if m and m.group(1) in MONTHS:
        return (year_of(m.group(3)), MONTHS[m.group(1)], int(m.group(2)))
    return None


def iso_day(text):
    if not text:
        return None
    m = re.match(r"(\d{4})-(\d{2})-(\d{2})", text)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3))) if m else None


def merchant(text):
    return re.sub(r"\s+", "", (text or "").upper())


def score(key, merchant_name, purchase_date, total):
    expected_total = amount(key.get("total"))
    got_total = amount(total)
    return {
        "total": expected_total is not None and got_total is not None and expected_total == got_total,
        "date": printed_day(key.get("date")) is not None and printed_day(key.get("date")) == iso_day(purchase_date),
        "merchant": bool(merchant(key.get("company"))) and merchant(key.get("company")) == merchant(merchant_name),
    }


def last_json_line(stdout):
    for line in reversed(stdout.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            try:
                return json.loads(line)
            except json.JSONDecodeError:
                return None
    return None


def timed(command, env, timeout):
    start = time.monotonic()
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
        return done, time.monotonic() - start
    except subprocess.TimeoutExpired:
        return None, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("dataset_dir")
    parser.add_argument("--limit", type=int, default=0, help="only the first N pages")
    parser.add_argument("--parser-only", action="store_true", help="skip the end-to-end and tesseract runs")
    parser.add_argument("--timeout", type=float, default=300, help="seconds allowed for one page")
    parser.add_argument("--details", help="write one JSON line per page to this file")
    args = parser.parse_args()

    tools = os.path.join(args.build_dir, "tools")
    receipt_parse = os.path.join(tools, "receipt-parse")
    receipt_scan = os.path.join(tools, "receipt-scan")
    needed = [receipt_parse] + ([] if args.parser_only else [receipt_scan])
    missing = [path for path in needed if not os.access(path, os.X_OK)]
    if missing:
        sys.exit("not built: " + ", ".join(missing))
    env = dict(os.environ, OMP_THREAD_LIMIT="1", QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))

    image_dir = os.path.join(args.dataset_dir, "img")
    names = sorted(os.path.splitext(n)[0] for n in os.listdir(image_dir) if n.lower().endswith((".jpg", ".jpeg", ".png")))
    if args.limit:
        names = names[:args.limit]
    image_files = {os.path.splitext(n)[0]: os.path.join(image_dir, n) for n in os.listdir(image_dir)}

    fields = ("total", "date", "merchant")
    hits = {"parser": dict.fromkeys(fields, 0), "scan": dict.fromkeys(fields, 0)}
    scan_seconds, tesseract_seconds, scan_failures = [], [], 0
    details = open(args.details, "w", encoding="utf-8") if args.details else None

    for number, name in enumerate(names, 1):
        image = image_files[name]
        key_path = os.path.join(args.dataset_dir, "key", name + ".json")
        box_path = os.path.join(args.dataset_dir, "box", name + ".csv")
        if not (os.path.exists(key_path) and os.path.exists(box_path)):
            continue
        with open(key_path, encoding="utf-8") as f:
            key = json.load(f)
        page = {"name": name}

        width, height = image_size(image)
        blocks = transcription_blocks(box_path, width, height)
        done = subprocess.run([receipt_parse], input=json.dumps({"blocks": blocks}), capture_output=True, text=True, env=env)
        parsed = json.loads(done.stdout) if done.returncode == 0 and done.stdout.strip() else {}
        page["parser"] = score(key, parsed.get("merchantName"), parsed.get("purchaseDate"), parsed.get("total"))
        for field in fields:
            hits["parser"][field] += page["parser"][field]

        if not args.parser_only:
            done, seconds = timed([receipt_scan, image], env, args.timeout)
            scan_seconds.append(seconds)
            result = last_json_line(done.stdout) if done is not None and done.returncode == 0 else None
            receipt = (result or {}).get("receipt") or {}
            if not receipt:
                scan_failures += 1
            page["scan"] = score(key, receipt.get("merchantName"), receipt.get("purchaseDate"), receipt.get("recognizedTotal"))
            page["scanSeconds"] = round(seconds, 3)
            for field in fields:
                hits["scan"][field] += page["scan"][field]

            _, seconds = timed(["tesseract", image, "stdout"], env, args.timeout)
            tesseract_seconds.append(seconds)
            page["tesseractSeconds"] = round(seconds, 3)

        if details:
            details.write(json.dumps(page) + "\n")
        print(f"\r{number}/{len(names)} pages", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    if details:
        details.close()

    pages = len(names)
    if not pages:
        sys.exit("no pages in " + image_dir)
    share = {reading: {f: 100.0 * hits[reading][f] / pages for f in fields} for reading in hits}
    print(f"pages: {pages}")
    print(f"{'':14}{'total':>9}{'date':>9}{'merchant':>10}")
    print(f"{'parser alone':14}" + "".join(f"{share['parser'][f]:>{w}.1f}%" for f, w in zip(fields, (8, 8, 9))))
    if args.parser_only:
        return
    print(f"{'end to end':14}" + "".join(f"{share['scan'][f]:>{w}.1f}%" for f, w in zip(fields, (8, 8, 9))))
    print(f"{'difference':14}" + "".join(f"{share['scan'][f] - share['parser'][f]:>{w}.1f} " for f, w in zip(fields, (8, 8, 9))))
    scan_median = statistics.median(scan_seconds)
    tesseract_median = statistics.median(tesseract_seconds)
    print(f"pages receipt-scan could not read: {scan_failures}")
    print(f"median seconds per page: receipt-scan {scan_median:.3f}, tesseract {tesseract_median:.3f}, "
          f"ratio {scan_median / tesseract_median:.2f}")
    within = all(share["parser"][f] - share["scan"][f] <= 5 for f in ("total", "date"))
    print(f"goals: total and date within 5 points of parser alone: {'met' if within else 'missed'}; "
          f"median time at most 1.2 x tesseract: {'met' if scan_median <= 1.2 * tesseract_median else 'missed'}")


if __name__ == "__main__":
    main()
