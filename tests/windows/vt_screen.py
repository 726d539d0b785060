"""A screen that takes the sequences the terminal encoder sends (cursor moves, colours, text
without wrapping, clears), for tests that compare what two byte streams show."""
import re

SEQUENCE = re.compile(r"\x1b\[([?]?)([0-9;]*)([A-Za-z])")


class Screen:
    """columns x rows cells, each (character, foreground, background); a colour is None (the
    default), ("i", index) or ("rgb", r, g, b)."""

    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.clear()
        self.row = self.column = 0
        self.foreground = self.background = None

    def resized(self, columns, rows):
        """The screen after its window is resized: what fits is kept, as a terminal keeps it."""
        screen = Screen(columns, rows)
        for r in range(min(rows, self.rows)):
            for c in range(min(columns, self.columns)):
                screen.cells[r][c] = self.cells[r][c]
        return screen

    def clear(self):
        self.cells = [[(" ", None, None)] * self.columns for _ in range(self.rows)]

    def feed(self, data):
        text = data.decode("utf-8")
        at = 0
        while at < len(text):
            match = SEQUENCE.match(text, at)
            if match:
                self.sequence(match.group(1), match.group(2), match.group(3))
                at = match.end()
                continue
            if text[at] == "\x1b":
                raise ValueError(f"an escape the screen does not know at {at}: {text[at:at + 12]!r}")
            if 0 <= self.row < self.rows and 0 <= self.column < self.columns:
                self.cells[self.row][self.column] = (text[at], self.foreground, self.background)
            self.column = min(self.column + 1, self.columns - 1)  # no wrapping
            at += 1

    def sequence(self, private, parameters, final):
        numbers = [int(p) if p else 0 for p in parameters.split(";")] if parameters else []
        if private:
            return  # modes: the cursor shown or hidden, synchronized output, wrapping
        if final == "H":
            row = numbers[0] if numbers else 1
            column = numbers[1] if len(numbers) > 1 else 1
            self.row, self.column = max(row, 1) - 1, max(column, 1) - 1
        elif final == "C":
            self.column = min(self.column + max(numbers[0] if numbers else 1, 1), self.columns - 1)
        elif final == "J" and numbers == [2]:
            self.clear()
        elif final == "m":
            self.colours(numbers or [0])
        else:
            raise ValueError(f"a sequence the screen does not know: {parameters}{final}")

    def colours(self, numbers):
        k = 0
        while k < len(numbers):
            n = numbers[k]
            if n == 0:
                self.foreground = self.background = None
            elif n in (38, 48) and numbers[k + 1] == 2:
                colour = ("rgb", *numbers[k + 2:k + 5])
                k += 4
                if n == 38:
                    self.foreground = colour
                else:
                    self.background = colour
            elif n in (38, 48) and numbers[k + 1] == 5:
                colour = ("i", numbers[k + 2])
                k += 2
                if n == 38:
                    self.foreground = colour
                else:
                    self.background = colour
            elif 30 <= n <= 37 or 90 <= n <= 97:
                self.foreground = ("i", n - 30 if n < 90 else n - 90 + 8)
            elif 40 <= n <= 47 or 100 <= n <= 107:
                self.background = ("i", n - 40 if n < 100 else n - 100 + 8)
            elif n == 39:
                self.foreground = None
            elif n == 49:
                self.background = None
            elif n not in (1, 22):
                raise ValueError(f"a colour the screen does not know: {numbers}")
            k += 1
