-- Sample database of the main job: integers, VARCHAR(n), decimals, dates and timestamps, as the
-- test tool prints them.
CREATE TABLE parts (
  id INTEGER PRIMARY KEY,
  name VARCHAR(20) NOT NULL,
  quantity INTEGER,
  price DECIMAL(8,2)
);
INSERT INTO parts VALUES (1, 'bolt', 120, 0.25);
INSERT INTO parts VALUES (2, 'nut', 300, 0.10);
INSERT INTO parts VALUES (3, 'washer', NULL, 0.05);
INSERT INTO parts VALUES (4, 'bracket', 12, 4.75);
-- Deliveries: dates and timestamps, as the test tool prints them at their display width.
CREATE TABLE deliveries (
  id INTEGER PRIMARY KEY,
  part INTEGER,
  arrived DATE,
  checked TIMESTAMP
);
INSERT INTO deliveries VALUES (1, 1, '2024-02-29', '2024-02-29 13:45:10');
INSERT INTO deliveries VALUES (2, 3, '1999-12-31', NULL);
