-- Sample database of the main job: integers, VARCHAR(n) and decimals, as the test tool prints them.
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
