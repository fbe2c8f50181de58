-- shop.sql: the data of the example report Shop: Vindel's price list and an invoice.
--
-- The build turns this text into shop.db beside the programs (sqlite3 shop.db < shop.sql).
-- Prices are in NOK. stock_value is price times stock, stored so that the report and
-- sqlite3 read the same numbers.

CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES categories(id),
  sku TEXT NOT NULL,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  price REAL NOT NULL,
  stock INTEGER NOT NULL,
  stock_value REAL
);
CREATE TABLE invoice_lines (
  line INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  quantity INTEGER NOT NULL,
  amount REAL
);

INSERT INTO categories VALUES (1, 'Ceiling lamps');
INSERT INTO categories VALUES (2, 'Desk lamps');
INSERT INTO categories VALUES (3, 'Floor lamps');
INSERT INTO categories VALUES (4, 'Bulbs');
INSERT INTO categories VALUES (5, 'Shades and parts');

INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (1, 1, 'CE-001', 'Aurora pendant', 'each', 249, 25);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (2, 1, 'CE-002', 'Birch pendant', 'each', 1290, 4);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (3, 1, 'CE-003', 'Copper dome', 'each', 649, 23);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (4, 1, 'CE-004', 'Fjord chandelier', 'each', 899, 58);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (5, 1, 'CE-005', 'Glacier disc', 'each', 649, 2);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (6, 1, 'CE-006', 'Harbour pendant', 'each', 79.5, 26);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (7, 1, 'CE-007', 'Lantern cluster', 'each', 79, 5);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (8, 1, 'CE-008', 'Nordlys ring', 'each', 649.5, 3);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (9, 2, 'DE-009', 'Architect arm', 'each', 899, 60);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (10, 2, 'DE-010', 'Banker green', 'each', 129.9, 40);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (11, 2, 'DE-011', 'Clip spot', 'each', 899, 36);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (12, 2, 'DE-012', 'Dune reading', 'each', 899.5, 3);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (13, 2, 'DE-013', 'Ember mini', 'each', 129, 35);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (14, 2, 'DE-014', 'Fold task', 'each', 99.5, 26);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (15, 2, 'DE-015', 'Graphite swing', 'each', 99.9, 7);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (16, 2, 'DE-016', 'Halo LED', 'each', 899.5, 35);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (17, 2, 'DE-017', 'Ink spot', 'each', 1290, 6);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (18, 3, 'FL-018', 'Arc brass', 'each', 899.9, 40);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (19, 3, 'FL-019', 'Beacon tall', 'each', 129.5, 6);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (20, 3, 'FL-020', 'Column linen', 'each', 649.9, 4);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (21, 3, 'FL-021', 'Drift tripod', 'each', 899, 39);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (22, 3, 'FL-022', 'Easel wood', 'each', 129.5, 43);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (23, 3, 'FL-023', 'Flute slim', 'each', 649.5, 49);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (24, 3, 'FL-024', 'Grove reader', 'each', 249.5, 37);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (25, 4, 'BU-025', 'E27 warm 8W', 'pack', 49, 50);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (26, 4, 'BU-026', 'E27 daylight 8W', 'pack', 39, 36);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (27, 4, 'BU-027', 'E14 candle 4W', 'pack', 59.9, 46);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (28, 4, 'BU-028', 'GU10 spot 5W', 'pack', 89, 7);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (29, 4, 'BU-029', 'E27 filament 6W', 'pack', 39.9, 9);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (30, 4, 'BU-030', 'E14 globe 3W', 'pack', 29, 48);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (31, 4, 'BU-031', 'G9 capsule 2W', 'pack', 49.9, 44);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (32, 4, 'BU-032', 'E27 dimmable 9W', 'pack', 59.9, 4);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (33, 4, 'BU-033', 'E27 smart 9W', 'pack', 59, 3);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (34, 4, 'BU-034', 'GU10 warm 4W', 'pack', 49.9, 18);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (35, 5, 'SH-035', 'Linen shade 30', 'piece', 1890.5, 56);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (36, 5, 'SH-036', 'Linen shade 40', 'piece', 1290.5, 1);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (37, 5, 'SH-037', 'Paper globe 45', 'piece', 499.5, 10);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (38, 5, 'SH-038', 'Textile cord 3m', 'piece', 899, 31);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (39, 5, 'SH-039', 'Ceiling rose', 'piece', 49, 49);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (40, 5, 'SH-040', 'Dimmer switch', 'piece', 199, 47);
INSERT INTO products (id, category_id, sku, name, unit, price, stock) VALUES (41, 5, 'SH-041', 'Lamp harp 20', 'piece', 129.5, 25);
UPDATE products SET stock_value = price * stock;

INSERT INTO invoice_lines (line, product_id, quantity) VALUES (1, 32, 3);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (2, 6, 1);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (3, 11, 2);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (4, 29, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (5, 26, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (6, 36, 3);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (7, 18, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (8, 9, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (9, 28, 3);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (10, 35, 2);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (11, 23, 6);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (12, 14, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (13, 12, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (14, 22, 6);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (15, 13, 6);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (16, 8, 6);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (17, 5, 1);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (18, 3, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (19, 40, 6);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (20, 25, 5);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (21, 37, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (22, 21, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (23, 1, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (24, 16, 4);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (25, 31, 1);
INSERT INTO invoice_lines (line, product_id, quantity) VALUES (26, 34, 4);
UPDATE invoice_lines SET amount = quantity * (SELECT price FROM products WHERE products.id = product_id);

-- What the report reads: one row per product with its category, and one per invoice line.
CREATE VIEW PriceList AS
  SELECT c.name AS Category, p.sku AS Sku, p.name AS Product, p.unit AS Unit,
         p.price AS Price, p.stock AS Stock, p.stock_value AS StockValue
  FROM products p JOIN categories c ON c.id = p.category_id
  ORDER BY c.name, p.name;
CREATE VIEW InvoiceLines AS
  SELECT l.line AS Line, p.name AS Product, l.quantity AS Quantity, p.price AS Price,
         l.amount AS Amount
  FROM invoice_lines l JOIN products p ON p.id = l.product_id
  ORDER BY l.line;
