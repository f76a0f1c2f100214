#!/usr/bin/python3
"""Headless Chromium against webcfgd: answers the 401 challenge with credentials, submits the INI
form and sees the new value; configparser then finds it in the file."""
import configparser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    program, pages = sys.argv[1], sys.argv[2]
    driver_path = shutil.which("chromedriver")
    browser = shutil.which("chromium")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        return SKIP
    if not driver_path or not browser:
        return SKIP

    work = tempfile.mkdtemp(prefix="webcfgd-chromium.")
    server = None
    driver = None
    try:
        sample = os.path.join(work, "sample.ini")
        with open(sample, "w") as f:
            f.write("[One]\nColour = red\nSize = 3\n")
        # The digest comes from the server's own cryptpw through a one-off script page.
        root = os.path.join(work, "root")
        shutil.copytree(os.path.join(pages, "html"), root)
        with open(os.path.join(work, "webcfgd.ini"), "w") as f:
            f.write(f"[Startup]\nHttpRoot = {root}\nTclInclude = {pages}/include\nHttpPort = 0\n"
                    f"Timeout = 2\n\n[Files]\nSample = {sample}\n\n[Access]\nUser = admin\n")
        log = os.path.join(work, "log")
        server = subprocess.Popen([program, "+internal", "x", "+loglevel", "6", "+logfile", log],
                                  cwd=work, env=dict(os.environ, QORPORTS="1"))
        port = None
        for _ in range(200):
            if os.path.exists(log):
                m = re.search(r"started http://[^:]*:(\d+)", open(log, encoding="latin-1").read())
                if m:
                    port = int(m.group(1))
                    break
            time.sleep(0.05)
        if port is None:
            print("webcfgd did not start")
            return 1
        with open(os.path.join(root, "digest.html"), "w") as f:
            f.write("<{html [cryptpw chr0m3-pw]}>")
        import urllib.request
        digest = urllib.request.urlopen(f"http://127.0.0.1:{port}/digest.html").read().decode().strip()
        os.unlink(os.path.join(root, "digest.html"))
        with open(os.path.join(work, "webcfgd.ini"), "a") as f:
            f.write(f"Digest = {digest}\n")

        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     f"--user-data-dir={work}/profile"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        driver.set_page_load_timeout(20)

        # without credentials the browser gets the challenge and no form
        driver.get(f"http://127.0.0.1:{port}/ini.html?file=Sample")
        if driver.find_elements(By.NAME, "k_Colour"):
            print("form shown without credentials")
            return 1
        # with credentials the browser answers the challenge
        driver.get(f"http://admin:chr0m3-pw@127.0.0.1:{port}/ini.html?file=Sample")
        field = driver.find_element(By.NAME, "k_Colour")
        if field.get_attribute("value") != "red":
            print("unexpected value", field.get_attribute("value"))
            return 1
        field.clear()
        field.send_keys("blue & <green>")
        driver.find_element(By.NAME, "save").click()
        time.sleep(0.5)
        message = driver.find_element(By.ID, "message").text
        value = driver.find_element(By.NAME, "k_Colour").get_attribute("value")
        if message != "Saved." or value != "blue & <green>":
            print("after submit:", message, value)
            return 1
        parser = configparser.ConfigParser(interpolation=None)
        parser.read(sample)
        if parser["One"]["Colour"] != "blue & <green>":
            print("file holds", parser["One"]["Colour"])
            return 1
        log_text = open(log, encoding="latin-1").read()
        if "chr0m3-pw" in log_text:
            print("password in the log")
            return 1
        print("chromium: challenge answered, form saved, file updated")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
