#!/usr/bin/python3
"""The page in headless Chromium, opened from file://, against the commands.

Each case drives the page as a person would (choosing files, clicking,
saving) and compares what it shows and saves with what d88extract and
d88insert of the same build print and write. Every case also checks that
the page asked for nothing but itself and logged no error.

  test_page.py --page build-web/d88extract.html --tools build --work DIR \
               --screenshot build-web/screenshot.png
"""
import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ElementTree
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

# The damaged entry of the demo set: its second sector is missing.
DAMAGED = 'A0E'
OVER_64_MIB = 64 * 1024 * 1024 + 1
CELL_ATTRIBUTES = ('data-disk', 'data-track', 'data-r', 'data-state', 'data-entries')


def where_no_sector(data):
    """The damaged entry with a byte set in its second KiB, which the set lacks."""
    edited = bytearray(data)
    edited[1500] = ord('X')
    return bytes(edited)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def check_equal(shown, expected, what):
    if shown != expected:
        raise Failure('%s differs:\n  page:    %r\n  command: %r' % (what, shown[:400], expected[:400]))


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def read_tree(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            files[name] = f.read()
    return files


class Commands:
    """d88extract and d88insert of the same build, each run in a fresh folder."""

    def __init__(self, tools, work):
        self.tools = os.path.abspath(tools)
        self.work = work
        self.runs = 0

    def fresh(self, set_path):
        self.runs += 1
        folder = os.path.join(self.work, 'command-%d' % self.runs)
        os.makedirs(folder)
        shutil.copy(set_path, folder)
        return folder

    def extract(self, set_path):
        folder = self.fresh(set_path)
        status, out, err = run([os.path.join(self.tools, 'commands/d88extract'), os.path.basename(set_path)], folder)
        files_dir = os.path.join(folder, 'FILES')
        files = read_tree(files_dir) if os.path.isdir(files_dir) else {}
        return out, err, files

    def insert(self, set_path, new_name, entry_files):
        folder = self.fresh(set_path)
        os.makedirs(os.path.join(folder, 'FILES'))
        for name, data in entry_files.items():
            with open(os.path.join(folder, 'FILES', name), 'wb') as f:
                f.write(data)
        status, out, err = run([os.path.join(self.tools, 'commands/d88insert'), os.path.basename(set_path), new_name],
                               folder)
        new_path = os.path.join(folder, new_name)
        written = None
        if os.path.exists(new_path):
            with open(new_path, 'rb') as f:
                written = f.read()
        return status, out, err, written


class Page:
    """One headless Chromium for every case; downloads land in `downloads`."""

    def __init__(self, work):
        self.downloads = os.path.join(work, 'downloads')
        os.makedirs(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for flag in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--disable-default-apps', '--window-size=1400,1000',
                     '--user-data-dir=' + tempfile.mkdtemp(prefix='profile-', dir=work)):
            options.add_argument(flag)
        options.add_experimental_option('prefs', {
            'download.default_directory': self.downloads,
            'download.prompt_for_download': False,
            'profile.default_content_setting_values.automatic_downloads': 1,
        })
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': self.downloads})
        self.url = None

    def quit(self):
        self.driver.quit()

    def open(self, path):
        self.drain_logs()
        self.url = 'file://' + os.path.abspath(path)
        self.driver.get(self.url)
        self.wait(lambda: self.js("return document.body.hasAttribute('data-ready')"), 'the page to start')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, what, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise Failure('timed out waiting for ' + what)

    def finished(self):
        return int(self.js("return Number(document.body.getAttribute('data-finished') || 0)"))

    def choose(self, element_id, paths):
        """Chooses files in an <input type=file> and waits until the page is done with them."""
        before = self.finished()
        # A new choice replaces the last one, as a file dialog does.
        self.js("document.getElementById(arguments[0]).value = ''", element_id)
        self.driver.find_element(By.ID, element_id).send_keys('\n'.join(os.path.abspath(p) for p in paths))
        self.wait(lambda: self.finished() > before, 'the page to take ' + ', '.join(paths))

    def text(self, element_id):
        return self.js('return document.getElementById(arguments[0]).textContent', element_id)

    def enabled(self, element_id):
        return self.driver.find_element(By.ID, element_id).is_enabled()

    def save(self, click, name):
        """Clicks what saves `name` and returns the bytes saved."""
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        click()
        self.wait(lambda: os.path.exists(path) and not os.path.exists(path + '.crdownload'), 'download of ' + name)
        with open(path, 'rb') as f:
            data = f.read()
        os.remove(path)
        return data

    def drain_logs(self):
        self.driver.get_log('browser')
        self.driver.get_log('performance')

    def check_quiet(self):
        """Nothing was asked for but the page itself, and nothing went wrong."""
        errors = [entry['message'] for entry in self.driver.get_log('browser') if entry['level'] == 'SEVERE']
        check(not errors, 'the page logged errors: %s' % errors)
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] != 'Network.requestWillBeSent':
                continue
            url = message['params']['request']['url']
            check(url == self.url or url.startswith(('blob:', 'data:')), 'the page asked for ' + url[:120])


class Cases:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.commands = Commands(args.tools, self.work)
        self.demo = os.path.join(self.work, 'demo.d88')
        subprocess.run([os.path.join(args.tools, 'demo/make_demo_set'), self.demo], check=True)
        self.demo_out, self.demo_err, self.demo_files = self.commands.extract(self.demo)
        self.page = Page(self.work)

    def expect_set(self, set_path):
        """The page shows for the set what d88extract prints for it."""
        out, err, files = self.commands.extract(set_path)
        check_equal(self.page.text('listing'), out, 'the listing')
        check_equal(self.page.text('problems'), err, 'the problems')
        return files

    def screenshot(self, edited):
        """The whole page: the demo set open, an edited file put back, an entry pointed at."""
        page = self.page
        page.choose('entry-files', [edited])
        check_equal(page.text('changed'), 'A00\n', 'the entries an edited A00 changes')
        # A window just tall enough for the whole page (which grows with the window, up to a point).
        for _ in range(2):
            chrome = page.driver.get_window_size()['height'] - page.js('return window.innerHeight')
            page.driver.set_window_size(1400, chrome + page.js('return document.documentElement.scrollHeight'))
        page.js('window.scrollTo(0, 0)')
        line = page.driver.find_element(By.CSS_SELECTOR, '#listing [data-entry="A0C"]')
        ActionChains(page.driver).move_to_element(line).perform()
        page.driver.save_screenshot(self.args.screenshot)
        page.driver.set_window_size(1400, 1000)

    def test_demo_set_lists_and_saves_what_d88extract_writes(self):
        page = self.page
        page.open(self.args.page)
        version = subprocess.run([os.path.join(self.args.tools, 'commands/d88extract'), '--version'],
                                 capture_output=True, text=True).stdout.strip()
        check_equal(page.text('version'), version, 'the footer')
        page.choose('set-file', [self.demo])
        files = self.expect_set(self.demo)
        check(len(files) > 40, 'the demo set writes its entry files')

        # The zip holds FILES/<name> for exactly the files d88extract writes.
        zipped = zipfile.ZipFile(io.BytesIO(page.save(page.driver.find_element(By.ID, 'save-zip').click,
                                                      'demo-FILES.zip')))
        inside = {name: zipped.read(name) for name in zipped.namelist() if not name.endswith('/')}
        check_equal(sorted(inside), sorted('FILES/' + name for name in files), 'the zip\'s names')
        for name, data in files.items():
            check(inside['FILES/' + name] == data, 'FILES/%s in the zip differs from d88extract\'s' % name)

        # One entry's name saves that entry's file, zero-filled where damaged.
        links = page.driver.find_elements(By.CSS_SELECTOR, '#listing a')
        check_equal(sorted(link.text for link in links), sorted(files), 'the entries that can be saved')
        for name in ('A00', DAMAGED, 'B09'):
            link = page.driver.find_element(By.XPATH, '//*[@id="listing"]//a[text()="%s"]' % name)
            check(page.save(link.click, name) == files[name], 'the saved %s differs from d88extract\'s' % name)

        # The map is d88map's drawing, cell for cell, where d88map is built.
        d88map = os.path.join(self.args.tools, 'commands/d88map')
        if os.path.exists(d88map):
            svg = subprocess.run([d88map, self.demo], capture_output=True, check=True).stdout
            expected = [tuple(element.get(a) for a in CELL_ATTRIBUTES)
                        for element in ElementTree.fromstring(svg).iter() if element.get('class') == 'cell']
            shown = [tuple(cell) for cell in page.js(
                "return [...document.querySelectorAll('#map .cell')].map(c => arguments[0].map(a => c.getAttribute(a)))",
                list(CELL_ATTRIBUTES))]
            check(len(expected) > 100, 'd88map draws the demo set\'s cells')
            check(shown == expected, 'the page\'s map cells differ from d88map\'s')

        # Pointing at an entry lights its line and every cell of its bytes.
        line = page.driver.find_element(By.CSS_SELECTOR, '#listing [data-entry="A05"]')
        ActionChains(page.driver).move_to_element(line).perform()
        cells = page.driver.find_elements(By.CSS_SELECTOR, '#map [data-entries~="A05"]')
        check(len(cells) >= 12, 'A05 (12 KiB) has a cell for each of its sectors in the map')
        lit = page.js("return [...document.querySelectorAll('.lit')].map(e => e.getAttribute('data-entry') ||"
                      " e.getAttribute('data-entries'))")
        check('A05' in lit and all('A05' in entries.split() for entries in lit),
              'pointing at A05 lights A05 alone: %s' % lit)
        check_equal(len(lit), len(cells) + 1, 'the elements lit for A05')
        ActionChains(page.driver).move_to_element(cells[-1]).perform()
        check(page.js("return document.querySelector('#listing [data-entry=\"A05\"]').classList.contains('lit')"),
              'pointing at a cell of A05 lights its listing line')
        page.check_quiet()

    def test_damaged_entry_is_told_and_mapped_as_missing(self):
        page = self.page
        page.open(self.args.page)
        page.choose('set-file', [self.demo])
        check('%s: only 3072 of 4096 bytes found; the rest is zero-filled\n' % DAMAGED in page.text('problems'),
              'the damaged entry\'s line is among the problems')
        states = page.js("return [...document.querySelectorAll('#map [data-entries~=\"%s\"]')]"
                         ".map(c => c.getAttribute('data-state'))" % DAMAGED)
        check('missing' in states, 'a cell of %s shows its missing sector: %s' % (DAMAGED, states))
        for attribute in ('data-disk', 'data-track', 'data-r'):
            check(page.js("return document.querySelector('#map [data-entries~=\"A00\"]').hasAttribute('%s')"
                          % attribute), 'map cells carry ' + attribute)
        page.check_quiet()

    def test_edited_file_goes_back_as_d88insert_puts_it(self):
        page = self.page
        page.open(self.args.page)
        page.choose('set-file', [self.demo])
        check(not page.enabled('save-set'), 'nothing to save before files are chosen')

        edited = self.demo_files['A00'].replace(b'a loader', b'A LOADER', 1)
        check(edited != self.demo_files['A00'], 'the edit changes A00')
        folder = os.path.join(self.work, 'edited', 'FILES')
        os.makedirs(folder)
        chosen = {'A00': edited, 'B0A': self.demo_files['B0A']}  # B0A as it came out
        for name, data in chosen.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        with open(os.path.join(folder, 'notes.txt'), 'w') as f:
            f.write('not an entry file\n')
        status, out, err, written = self.commands.insert(self.demo, 'demo-new.d88', chosen)
        check(status == 0 and out == 'A00\n', 'd88insert takes the edit: %d %r %r' % (status, out, err))

        page.choose('entry-files', [os.path.join(folder, name) for name in ('A00', 'B0A', 'notes.txt')])
        check_equal(page.text('changed'), out, 'the changed entries')
        check_equal(page.text('refusals'), '', 'the refusals')
        check_equal(page.text('insert-notes'),
                    err + 'notes.txt: not named as d88extract names an entry file (A00, B0A...); left out\n',
                    'the notes')
        check(page.enabled('save-set'), 'the new set can be saved')
        saved = page.save(page.driver.find_element(By.ID, 'save-set').click, 'demo-new.d88')
        check(saved == written, 'the saved set is byte for byte what d88insert writes')
        self.screenshot(os.path.join(folder, 'A00'))

        # The saved set, opened in turn, gives the edited file back.
        new_set = os.path.join(self.work, 'edited', 'demo-new.d88')
        with open(new_set, 'wb') as f:
            f.write(saved)
        page.choose('set-file', [new_set])
        check(page.text('changed') == '' and not page.enabled('save-set'), 'a new set starts over')
        link = page.driver.find_element(By.XPATH, '//*[@id="listing"]//a[text()="A00"]')
        check(page.save(link.click, 'A00') == edited, 'A00 extracts from the new set as edited')

        # Files unchanged from what came out: a copy, with d88insert's note.
        page.choose('set-file', [self.demo])
        same = os.path.join(folder, 'B0A')
        status, out, err, written = self.commands.insert(self.demo, 'demo-new.d88', {'B0A': chosen['B0A']})
        page.choose('entry-files', [same])
        check_equal(page.text('insert-notes'), err, 'the note for a copy')
        check_equal(page.text('changed'), out, 'the changed entries of a copy')
        check(page.save(page.driver.find_element(By.ID, 'save-set').click, 'demo-new.d88') == written,
              'the copy is what d88insert writes')

        # A name chosen twice counts as its later file, as a folder holds one
        # file per name: a short A00 first, then the edited one.
        short = os.path.join(self.work, 'edited', 'short')
        os.makedirs(short)
        with open(os.path.join(short, 'A00'), 'wb') as f:
            f.write(edited[:100])
        page.choose('set-file', [self.demo])
        status, out, err, written = self.commands.insert(self.demo, 'demo-new.d88', {'A00': edited})
        page.choose('entry-files', [os.path.join(short, 'A00'), os.path.join(folder, 'A00')])
        check_equal(page.text('refusals'), '', 'no refusal for a name chosen twice')
        check_equal(page.text('changed'), out, 'a name chosen twice counts as its later file')
        check(page.save(page.driver.find_element(By.ID, 'save-set').click, 'demo-new.d88') == written,
              'the later file goes back as d88insert puts it')
        page.check_quiet()

    def test_refused_files_are_told_and_nothing_can_be_saved(self):
        page = self.page
        page.open(self.args.page)
        page.choose('set-file', [self.demo])
        folder = os.path.join(self.work, 'refused', 'FILES')
        os.makedirs(folder)
        chosen = {
            'A00': self.demo_files['A00'] + b'!',  # one byte more than the entry holds
            DAMAGED: where_no_sector(self.demo_files[DAMAGED]),
            'A01': self.demo_files['A01'].replace(b'crosses', b'CROSSES', 1),  # fine on its own
        }
        for name, data in chosen.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        status, out, err, written = self.commands.insert(self.demo, 'demo-new.d88', chosen)
        check(status == 2 and written is None and err.endswith('d88insert: nothing written\n'),
              'd88insert refuses the files: %d %r' % (status, err))
        check(err.count('\n') == 3, 'two entries refused and the closing line: %r' % err)

        page.choose('entry-files', [os.path.join(folder, name) for name in chosen])
        check_equal(page.text('refusals'), err, 'the refusals')
        check_equal(page.text('changed'), out, 'the changed entries')
        check(not page.enabled('save-set'), 'nothing can be saved after a refusal')

        # Choosing again starts over from the set.
        page.choose('entry-files', [os.path.join(folder, 'A01')])
        check_equal(page.text('refusals'), '', 'the refusals of the second choice')
        check_equal(page.text('changed'), 'A01\n', 'the entries the second choice changes')
        check(page.enabled('save-set'), 'the second choice can be saved')
        page.check_quiet()

    def test_files_that_are_no_set_get_the_commands_note(self):
        page = self.page
        page.open(self.args.page)
        text_file = os.path.join(self.work, 'notes.txt')
        with open(text_file, 'w') as f:
            f.write('These are notes, not a disk set.\n' * 40)
        page.choose('set-file', [text_file])
        check(self.expect_set(text_file) == {}, 'd88extract writes no file for a text file')
        check(page.text('listing').count('\n') == 164, 'the listing has a line per entry')
        check(not page.enabled('save-zip'), 'no zip when there is no entry file')
        check(len(page.driver.find_elements(By.CSS_SELECTOR, '#listing a')) == 0, 'no entry to save')

        # Over 64 MiB: one line, nothing read.
        big = os.path.join(self.work, 'big.d88')
        with open(big, 'wb') as f:
            f.truncate(OVER_64_MIB)
        page.choose('set-file', [big])
        check_equal(page.text('problems'), 'big.d88: the set is over 64 MiB; no set is that large\n',
                    'the line for a set too large')
        check_equal(page.text('listing'), '', 'the listing of a set too large')
        check(not page.enabled('entry-files'), 'no files can be put into a set too large')

        # A file dropped on the page opens as well, and the next set works.
        before = page.finished()
        page.js("""
            const data = new DataTransfer();
            data.items.add(new File(['hello'], 'dropped.bin'));
            document.getElementById('listing').dispatchEvent(
                new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));""")
        page.wait(lambda: page.finished() > before, 'the dropped file')
        check_equal(page.text('problems'), 'dropped.bin: no D88 disk found; every entry lists as zero\n',
                    'the problems of a dropped file')
        page.choose('set-file', [self.demo])
        self.expect_set(self.demo)
        page.check_quiet()

    def test_the_page_alone_in_an_empty_folder_works(self):
        page = self.page
        alone = tempfile.mkdtemp(prefix='alone-', dir=self.work)
        copy = os.path.join(alone, 'd88extract.html')
        shutil.copy(self.args.page, copy)
        page.open(copy)
        page.choose('set-file', [self.demo])
        self.expect_set(self.demo)
        page.check_quiet()

        # The page's policy lets nothing connect, not even to a data: URL.
        outcome = page.driver.execute_async_script(
            "const done = arguments[0];"
            "fetch('data:text/plain,x').then(() => done('fetched'), () => done('blocked'))")
        check_equal(outcome, 'blocked', 'a request from the page')
        page.drain_logs()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--tools', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--screenshot', required=True)
    args = parser.parse_args()
    args.page = os.path.abspath(args.page)
    args.work = os.path.abspath(args.work)
    args.screenshot = os.path.abspath(args.screenshot)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    started = time.time()
    cases = Cases(args)
    passed = failed = 0
    try:
        for name in sorted(n for n in dir(cases) if n.startswith('test_')):
            began = time.time()
            try:
                getattr(cases, name)()
                passed += 1
                print('ok   %-62s %5.1f s' % (name[5:], time.time() - began), flush=True)
            except Exception as error:  # a case that breaks is a failure, not the end of the run
                failed += 1
                print('FAIL %-62s %5.1f s' % (name[5:], time.time() - began), flush=True)
                if isinstance(error, Failure):
                    print('     ' + str(error).replace('\n', '\n     '))
                else:
                    traceback.print_exc()
    finally:
        cases.page.quit()
    print('page tests took %.1f s' % (time.time() - started))
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
