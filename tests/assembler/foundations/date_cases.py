#!/usr/bin/python3
"""Prints calendar test cases computed with Python's datetime.

  day Y M D JDN WEEKDAY        Julian day number and weekday (0 = Sunday)
  unix SECONDS Y M D h m s     a Unix time and its UTC parts
  dst SECONDS 0|1              daylight saving time from 02:00 on the first
                               Sunday of April to 02:00 on the last Sunday
                               of October
"""
import datetime
import random
import sys


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
    epoch = datetime.datetime(1970, 1, 1)
    days = [datetime.date(1, 1, 1), datetime.date(1600, 2, 29), datetime.date(1900, 2, 28), datetime.date(1900, 3, 1),
            datetime.date(1969, 12, 31), datetime.date(1970, 1, 1), datetime.date(2000, 2, 29), datetime.date(2000, 4, 1),
            datetime.date(2100, 3, 1), datetime.date(9999, 12, 31)]
    days += [datetime.date.fromordinal(rng.randint(1, datetime.date(9999, 12, 31).toordinal())) for _ in range(3000)]
    for d in days:
        print("day", d.year, d.month, d.day, d.toordinal() + 1721425, d.isoweekday() % 7)
    for _ in range(3000):
        seconds = rng.randint(0, 0xFFFFFFFF)
        t = epoch + datetime.timedelta(seconds=seconds)
        print("unix", seconds, t.year, t.month, t.day, t.hour, t.minute, t.second)
    for year in range(1971, 2106, 3):
        april = datetime.datetime(year, 4, 1)
        start = april + datetime.timedelta(days=(6 - april.weekday()) % 7, hours=2)
        october = datetime.datetime(year, 10, 31)
        end = october - datetime.timedelta(days=(october.weekday() + 1) % 7) + datetime.timedelta(hours=2)
        for moment, inside in ((start, 1), (start - datetime.timedelta(seconds=1), 0), (end - datetime.timedelta(seconds=1), 1),
                               (end, 0), (datetime.datetime(year, 7, 1), 1), (datetime.datetime(year, 1, 15), 0)):
            print("dst", int((moment - epoch).total_seconds()), inside)


main()
