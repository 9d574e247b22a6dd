// The engine's message table: its texts in table order, letter for letter.
// Part of the KVTExcept unit (declared in KVTExcept.h). A line break inside
// a text is CR LF.
#include "engine/foundation/KVTExcept.h"

#include <algorithm>

namespace kvt {

// Each entry is a std::u16string_view over a string literal. The views therefore point at storage
// that lasts for the whole program, and the array owns no copies of the text. An entry's identity
// is its position, which the trailing number marks, so inserting or removing a text gives every
// later entry a new position. The texts keep printf-style placeholders such as %d, %s and %f
// unexpanded. Because this is aggregate initialization of a std::array, listing more texts than
// kMessageCount fails to compile, so adding a text also means raising kMessageCount. Some texts
// appear twice, for example "No SQL statement available" at 50 and 114, so a text does not always
// identify a single position.
const std::array<std::u16string_view, kMessageCount> kMessageTable = {
    u"Unknown Access mode: '%d'",  // 0
    u"Unknown Share mode: '%d'",  // 1
    u"Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",  // 2
    u"Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",  // 3
    u"Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s",  // 4
    u"Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s",  // 5
    u"Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",  // 6
    u"Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",  // 7
    u"Cannot create file with blank FileName",  // 8
    u"Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",  // 9
    u"Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",  // 10
    u"Invalid index %d, count = %d",  // 11
    u"Invalid capacity = $d",  // 12
    u"Error - invalid BitNo = %d, PageDataSize = %d",  // 13
    u"Error - Too small ExtentPageCount: < 4",  // 14
    u"Operation can be performed only on disk database",  // 15
    u"Unsupported Autoinc DataType (%s) found at line %d, column %d",  // 16
    u"default value for column '%s' declared twice",  // 17
    u"Unknown Constraint Type: '%d'",  // 18
    u"Index '%s' not found",  // 19
    u"The method '%s' not overrided in class '%s'",  // 20
    u"Cannot rename field '%s'. Field '%s' already exists",  // 21
    u"Restructure table error: '%s'",  // 22
    u"Parameter Value undefined (FieldName='%s', Type='%s')",  // 23
    u"Error parsing parameter '%s' at line %d, column %d",  // 24
    u"Cannot perform this operation (%s) on a closed file",  // 25
    u"Cannot perform this operation (%s) on a opened file",  // 26
    u"Cannot create file: '%s' Error code: %d. ErrorMessage: %s",  // 27
    u"Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",  // 28
    u"Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",  // 29
    u"Cannot open file:'%s' Error code: %d. ErrorMessage: %s",  // 30
    u"Cannot close file:'%s' Error code: %d. ErrorMessage: %s",  // 31
    u"Node is not field",  // 32
    u"')' or ',' symbol expected, but '%s' found at line %d, column %d",  // 33
    u"'(' symbol expected, but '%s' found at line %d, column %d",  // 34
    u"')' symbol expected, but '%s' found at line %d, column %d",  // 35
    u"Field type expected, but '%s' found at line %d, column %d",  // 36
    u"Unknown field type '%s' at line %d, column %d",  // 37
    u"Decimal constant expected, but '%s' found at line %d, column %d",  // 38
    u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",  // 39
    u"Cannot create table. Table '%s' already exists",  // 40
    u"Error creating table: '%s'",  // 41
    u"Error dropping table: '%s'",  // 42
    u"Error altering teble: '%s'",  // 43
    u"ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d",  // 44
    u"'INDEX' keyword expected, but '%s' found at line %d, column %d",  // 45
    u"index name expected, but '%s' found at line %d, column %d",  // 46
    u"'ON' keyword expected, but '%s' found at line %d, column %d",  // 47
    u"AM/PM word expected, but '%s' found",  // 48
    u"Cannot perform this operation on an open dataset",  // 49
    u"No SQL statement available",  // 50
    u"Search condition is not applicable",  // 51
    u"Object type keyword expected, but '%s' found at line %d, column %d",  // 52
    u"SQL token expected, but '%s' found at line %d, column %d",  // 53
    u"Integer expected, but '%s' found at line %d, column %d",  // 54
    u"Expression expected, but '%s' found at line %d, column %d",  // 55
    u"Field pseudonym expected, but '%s' found at line %d, column %d",  // 56
    u"Field name expected, but '%s' found at line %d, column %d",  // 57
    u"Field list expected, but '%s' found at line %d, column %d",  // 58
    u"Sort specification expected, but '%s' found at line %d, column %d",  // 59
    u"Column '%s' from ORDER BY clause not found",  // 60
    u"Dataset and AO not assigned",  // 61
    u"Field '%s' not found",  // 62
    u"Field by name '%s' already exists",  // 63
    u"Unexpected end of SQL command found at line %d, column %d",  // 64
    u"Token '%s' expected, but '%s' found at line %d, column %d",  // 65
    u"Argument expected for function '%s' at line %d, column %d",  // 66
    u"Cannot convert an expression to specified type: '%s'",  // 67
    u"Table name expected, but '%s' found at line %d, column %d",  // 68
    u"View name expected, but '%s' found at line %d, column %d",  // 69
    u"String argument expected for function '%s', but '%s' found at line %d, column %d",  // 70
    u"Const DateFormat string expected, but '%s' found at line %d, column %d",  // 71
    u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",  // 72
    u"Unsupported Variant Type %s",  // 73
    u"Unknown operator: '%s'",  // 74
    u"Blank SQL command",  // 75
    u"Not string argument in function '%s'",  // 76
    u"Not numeric argument in numeric operator '%s'",  // 77
    u"Cannot invert value with not numeric type '%s'",  // 78
    u"Division error: %s",  // 79
    u"Field '%s' not found",  // 80
    u"Constraint '%s' violated. Value in field '%s' cannot be null",  // 81
    u"Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'",  // 82
    u"Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'",  // 83
    u"Primary Key constraint '%s' violated. Duplicate found.",  // 84
    u"Constraint unique '%s' violated. Duplicate found.",  // 85
    u"Cannot compare Incompatible DataTypes: '%s' and '%s'",  // 86
    u"Unknown return code: %d",  // 87
    u"Unknown DataType: '%s'",  // 88
    u"Cannot cast from '%s' to '%s'",  // 89
    u"Cannot copy data into new memory",  // 90
    u"Missing symbol ')' at line %d, column %d",  // 91
    u"Unexpected symbol ')' found at line %d, column %d",  // 92
    u"Unterminated string at line %d, column %d",  // 93
    u"Invalid numeric symbol '%s' at line %d, column %d",  // 94
    u"Unexpected token '%s' found at line %d, column %d",  // 95
    u"Cannot disconnect session",  // 96
    u"Not implemented yet",  // 97
    u"Invalid pointer",  // 98
    u"Memory overrun detected",  // 99
    u"Memory limit exceeded (Limit = %d bytes)",  // 100
    u"GetMem error: %s",  // 101
    u"ReallocMem error: %s",  // 102
    u"FreeAndNillMem error: %s",  // 103
    u"Cannot alocate 0 bytes",  // 104
    u"Unknown GetMem method type: %d",  // 105
    u"Unsuported data type '%s'",  // 106
    u"Sequence '%s' overflow",  // 107
    u"Sequence #%d not found",  // 108
    u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",  // 109
    u"Value is Null",  // 110
    u"Field #%d not found",  // 111
    u"Index integrity violated. Circular links. PageNo=%d EntryNo=%d",  // 112
    u"Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d",  // 113
    u"No SQL statement available",  // 114
    u"Circular datalinks are not allowed",  // 115
    u"Not released page is allocated",  // 116
    u"Invalid page buffer. Buffer is Nil",  // 117
    u"Invalid page modification",  // 118
    u"Cannot find index field '%s'",  // 119
    u"Invalid index name '%s'",  // 120
    u"Invalid index key path",  // 121
    u"Invalid get record mode for index: grmCurrent",  // 122
    u"Invalid index for search",  // 123
    u"Invalid index No (IndexOf)",  // 124
    u"Cannot retreive record from empty index",  // 125
    u"Cannot set RecNo greater than RecordCount",  // 126
    u"Cannot create database. Database is already open",  // 127
    u"Database name missing",  // 128
    u"Database open error",  // 129
    u"Missing TableName property",  // 130
    u"Cannot delete table '%s'. Table is open by another dataset",  // 131
    u"Index not found",  // 132
    u"Field %s is not in the current index",  // 133
    u"Internal index error",  // 134
    u"Index error: page is empty",  // 135
    u"Index error: invalid page number",  // 136
    u"Index error: invalid params",  // 137
    u"Index error: invalid position",  // 138
    u"Index error: cannot delete entry. Entry not found",  // 139
    u"Cannot delete index '%s'. Index not found",  // 140
    u"Cannot create index '%s'. Index already exists",  // 141
    u"Index pages are not released",  // 142
    u"Index integrity violated. PageNo=%d EntryNo=%d",  // 143
    u"Error - cannot update record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does not belong to this view.",  // 144
    u"Error - cannot delete table '%s' as it is referenced by some views. Use CASCADE option to delete all of them.",  // 145
    u"Error - cannot delete view '%s' as it is referenced by some views. Use CASCADE option to delete all of them.",  // 146
    u"Pointer is nil",  // 147
    u"Error creating table handle",  // 148
    u"Invalid session name '%s'",  // 149
    u"Cannot perform this operation on an active session",  // 150
    u"Cannot modify SessionName while AutoSessionName is enabled",  // 151
    u"Duplicate session name '%s'",  // 152
    u"Session name missing",  // 153
    u"Database Engine is not initialized",  // 154
    u"Cannot enable AutoSessionName property with more than one session on a form or data-module",  // 155
    u"Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",  // 156
    u"Database handle owned by a different session",  // 157
    u"Cannot perform this operation on an open database",  // 158
    u"Cannot create database",  // 159
    u"Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = %d.",  // 160
    u"Error - cannot parse COALESCE parameters at line %d, column %d. Error: \r\n%s",  // 161
    u"Error - cannot parse COALESCE. Parameters missed at line %d, column %d.",  // 162
    u"Error - cannot parse CASE operator at line %d, column %d. Error: \r\n%s",  // 163
    u"Error - cannot parse CASE. Parameters missed at line %d, column %d.",  // 164
    u"Error in SQL %s statement. Read-only dataset returned, TableName = %s",  // 165
    u"Error in executing EMPTY TABLE SQL statement: %s",  // 166
    u"Numeric argument expected for function '%s', but '%s' found at line %d, column %d",  // 167
    u"Error - cannot load stored functions from stream (too small size). Stream.Position = %d, Stream.Size = %d, headerSize = %d, FHeader.Count = %d",  // 168
    u"Error during table repairing. Cannot read BLOB values, field: ",  // 169
    u"Error - size expected, but '%s' found at line %d, column %d",  // 170
    u"Error parsing operator - some operands not parsed, operand1 = %s, operand2 = %s, operator = '%s', token = %s, line = %d, column = %d",  // 171
    u"Error - cannot create view '%s'. Invalid SQL statement - no tables returned: \r\n%s",  // 172
    u"Error - cannot create view '%s'. Invalid SQL statement - no cursor returned: \r\n%s",  // 173
    u"Error - cannot create view '%s'. Invalid columns count specified ( %d ), query returns %d columns, SQL statement: \r\n%s",  // 174
    u"Error - cannot insert record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does not belong to this view.",  // 175
    u"Error - cannot execute function as current SQL processor has no default session. Check SQL script and database settings of TKVTQuery. Token = '%s', line = %d, column = %d",  // 176
    u"Error in Assign method - invalid source class. Self.ClassName = %s, Source.ClassName = %s",  // 177
    u"Error in %s object - cannot make a copy of the command. Self = %s",  // 178
    u"Error - invalid class name = '%s', expected class name = '%s'. Pointer = %s",  // 179
    u"Error - the type of ALTER FUNCTION is expected at line %d, column %d",  // 180
    u"Error - the type of ALTER FUNCTION is expected, but '%s' found at line %d, column %d",  // 181
    u"Error - new function name in ALTER FUNCTION is expected, but '%s' found at line %d, column %d",  // 182
    u"Error - new function script in ALTER FUNCTION is expected, but '%s' found at line %d, column %d",  // 183
    u"Error - error in ALTER FUNCTION, the type is not parsed at line %d, column %d",  // 184
    u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d",  // 185
    u"Error - invalid compression algorithm = %d",  // 186
    u"Error - invalid compression mode = %d",  // 187
    u"Error - invalid crypto algorithm = %d",  // 188
    u"Error - invalid crypto mode = %d",  // 189
    u"Error - cannot write page. Page header is corrupted, pageNo = %d, StateType = %d, PageManager.ClassName = %s, PageManager = %s",  // 190
    u"Error - cannot lock Stored Function Manager, database file name = %s",  // 191
    u"Error - cannot find function '%s'",  // 192
    u"Error - invalid function count. FHeader.Count = %d, Count = %d",  // 193
    u"Error - parameter expression, comma or right parenthesis expected, but command is termniated at line %d, column %d",  // 194
    u"Error - missing parameter #%d in function %s. ParamCount = %d, line = %d, column = %d",  // 195
    u"Error - comma or right parenthesis expected, but '%s' found at line %d, column %d",  // 196
    u"Error - active session does not exist. Check DatabaseName, InMemory properties of TKVTQuery / TKVTTable",  // 197
    u"Error - CREATE FUNCTION is not allowed inside function body",  // 198
    u"Error executing function '%s' - invalid number of parameters passed: %d. The number of function parameters: %d",  // 199
    u"Error executing function '%s' - no RESULT variable in parameters list",  // 200
    u"Error - invalid parameter '%s' index %d, params.count = %d",  // 201
    u"Sorting error in TKVTWideStringList: i = %d, j = %d, min = %d, max = %d, ItemCount = %d",  // 202
    u"Sorting error in TKVTTableInfoArray: i = %d, j = %d, min = %d, max = %d, ItemCount = %d",  // 203
    u"Error - cannot delete database file '%s'. It is probably opened by other sessions",  // 204
    u"Error - Stored Function Manager is not created. Probably you are using old database format (before v.5.10). Try to repair the database file. ClassName = %s, DatabaseName = '%s', DatabaseNameUnicode = '%s', InMemory = %s",  // 205
    u"Error - stored function '%s' already exists",  // 206
    u"Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. Token = '%s', line = %d, column = %d",  // 207
    u"Error loading stored functions: \r\n%s",  // 208
    u"Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s",  // 209
    u"Error parsing stored function '%s' - empty SQL script. Token.Text = '%s', line = %d, column = %d",  // 210
    u"Error in SQL statement - invalid token type = %s. Token.Text = %s, line %d, column %d",  // 211
    u"Error in SQL statement - right parenthesis ')' not found. Token.Text = %s, line %d, column %d, LeftCount = %d, RightCount = %d",  // 212
    u"Error parsing function parameters or variables - type expected, but '%s' found at line %d, column %d",  // 213
    u"Error parsing function parameters - size epected, but '%s' found at line %d, column %d",  // 214
    u"Error parsing function parameters or variables - default value expected, but '%s' found at line %d, column %d",  // 215
    u"Error parsing function result - type expected, but '%s' found at line %d, column %d",  // 216
    u"Error parsing function result - size epected, but '%s' found at line %d, column %d",  // 217
    u"Error parsing function body at line %d, column %d - missing command: END;",  // 218
    u"Error - identifier '%s' is redeclared",  // 219
    u"Error - variable name expected, but '%s' found at line %d, column %d",  // 220
    u"Error - variable '%s' is not defined in this function",  // 221
    u"Error - function name expected at line %d, column %d",  // 222
    u"Error - function body (BEGIN ... END;) expected at line %d, column %d",  // 223
    u"Error - internal file is not opened, type = %d",  // 224
    u"Error - invalid table count = %d",  // 225
    u"Error - page not found. PageNo = %d, PageCount = %d",  // 226
    u"Error - invalid TableID = %d",  // 227
    u"Error - page is not updated, pageNo = %d",  // 228
    u"Error - invalid MaxSessionsCount = %d",  // 229
    u"Error - not a local session object, classname = %s",  // 230
    u"Error in table '%s', inMemory = %s - another transaction already started table writing. FTransactionID = %d, SessionID = %d",  // 231
    u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d",  // 232
    u"Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d",  // 233
    u"Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d",  // 234
    u"Error - invalid source object. Source = %s, Source.ClassName = %s",  // 235
    u"Error - table comment expected, but ''%s'' found at line %d, column %d",  // 236
    u"Error setting InitVector, invalid index = %d. Index should be >= 0 and < %d",  // 237
    u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, LeftAO.ClassName = %s, LeftAO = %s",  // 238
    u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, RightAO.ClassName = %s, RightAO = %s",  // 239
    u"Error in index system: adding item to key path with invalid ItemNo = %d. PageNo = %d, EntryNo = %d, EntryCount = %d",  // 240
    u"Error in GoToCurrent - tables are not opened",  // 241
    u"Error in GoToCurrent - tables are different",  // 242
    u"Empty string passed",  // 243
    u"Error - backup file name is empty",  // 244
    u"Error - database '%s' is used by other sessions, count = %d",  // 245
    u"Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d",  // 246
    u"DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, DatabaseFileNameUnicode = %s, InMemory = %s, Temporary = %s",  // 247
    u"Invalid number of parameters in expression. Operator = %s, Children.Count = %d, Expected Children.Count = %d",  // 248
    u"Error - element not found. Key = %d, itemCount = %d",  // 249
    u"Error in TKVTCache.GetPage - invalid parameters. PageNo = %d, SessionID = %d",  // 250
    u"Error - page already exists. PageNo = %d, index = %d",  // 251
    u"Error in FreeSpaceManager - GetPage failed. PageNo = %d, PageType = %s.\r\n%s",  // 252
    u"Error in FreeSpaceManager - page is not free",  // 253
    u"Error in TKVTCache - data modification already started. SessionID = %d, FActiveSessionID = %d, StateType = %d, State = %d, ClassName = %s, Self = %s",  // 254
    u"Error - internal file is not read, type = %d",  // 255
    u"Error - database file %s is in use.",  // 256
    u"Error - cannot add table PFS page. PageCount = %d, No = %d, Item[No].PageNo = %d, PageNo = %d",  // 257
    u"Error - database file is not closed",  // 258
    u"Cannot read from file. Position = %d, Count = %d, PageCount = %d, FSize = %d",  // 259
    u"Cannot access byte in the file. Position = %d, Count = %d, PageCount = %d, FSize = %d",  // 260
    u"Types mismatches in SQL function %s: %d, %d",  // 261
    u"FROM or ',' expected, but '%s' found at line %d, column %d",  // 262
    u"Argument expected in SQL function %s",  // 263
    u"Invalid value = %d for SetRecNo",  // 264
    u"Index error - cannot find the key path: SessionID = %d, RecordID.PageNo = %d, RecordID.PageItemNo = %d, Items.Count = %d",  // 265
    u"The dataset object is not TKVTdataset compatible",  // 266
    u"Error parsing sub-query - invalid SQL statement: \r\n%s",  // 267
    u"Invalid count = %d, max count = %d",  // 268
    u"Invalid data size = %d",  // 269
    u"Error - index '%s' does not exist in table '%s'",  // 270
    u"Disk file read error - cannot read beyond EOF. Position = %d, Count = %d, File size = %d",  // 271
    u"Error copying table. Record #%d, field '%s' was copied with Null value due to error: %s\r\n",  // 272
    u"Error copying table. Record #%d was not imported due to error: %s\r\n",  // 273
    u"Invalid condition number = %d, count = %d",  // 274
    u"Cannot find record position in index %d, RecordID = %d %d",  // 275
    u"Invalid scan condition - indexID = %d, count = %d",  // 276
    u"Error - %s table '%s' failed. Cannot create structure for new table due to error: \r\n%s\r\n",  // 277
    u"Error - %s table '%s' failed. Cannot create temporary table '%s' due to error: \r\n%s\r\n",  // 278
    u"Error - %s table '%s' failed. Cannot open temporary table '%s' due to error: \r\n%s\r\n",  // 279
    u"Error - %s table '%s' failed. Cannot open source table due to error: \r\n%s\r\n",  // 280
    u"Error - %s table '%s' failed. Cannot copy records to temporary table due to error: \r\n%s\r\n",  // 281
    u"Error - %s table '%s' failed. Cannot recreate foreign keys referencing this table due to error: \r\n%s\r\n",  // 282
    u"Error - %s table '%s' failed. Cannot close temporary table due to error: \r\n%s\r\n",  // 283
    u"Error - %s table '%s' failed. Cannot copy data due to error: \r\n%s\r\n",  // 284
    u"Error - %s table '%s' failed. Cannot delete table due to error: \r\n%s\r\n",  // 285
    u"Error - %s table '%s' failed. Cannot rename temporary table '%s' due to error: \r\n%s\r\n",  // 286
    u"Error - database file is not opened.",  // 287
    u"Invalid stream size = %d. Should be = %d",  // 288
    u"Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",  // 289
    u"Cannot create file. FileName = %s",  // 290
    u"Cannot open file. FileName = %s, Mode = %d",  // 291
    u"BLOB field already opened. FieldNo = %d, FieldName = %s",  // 292
    u"Cannot write to read only stream",  // 293
    u"Invalid record count = %d. Limit is %d",  // 294
    u"Cannot update record in temporary mode",  // 295
    u"Cannot delete record in temporary mode",  // 296
    u"Invalid signature = %s. Should be %s",  // 297
    u"Invalid version number = %f. Should be %f",  // 298
    u"Error importing table. Cannot copy data due to error: %s\r\n",  // 299
    u"Error importing table. Cannot create table due to error: %s\r\n",  // 300
    u"Error exporting table. Cannot create table due to error: %s\r\n",  // 301
    u"Error exporting table. Cannot open destination table due to error: %s\r\n",  // 302
    u"Error exporting table. Cannot copy data due to error: %s\r\n",  // 303
    u"Error retreiving record",  // 304
    u"Error deleting record - record was modified by other process",  // 305
    u"Error deleting record - record was deleted by other process",  // 306
    u"Cannot delete table '%s'. Table is open by another dataset",  // 307
    u"Cannot rename table '%s'. Table is open by another dataset",  // 308
    u"Cannot save table '%s'. Table is open by another dataset",  // 309
    u"Cannot load table '%s'. Table is open by another dataset",  // 310
    u"Cannot set stream position to %d. Position = %d, Size = %d",  // 311
    u"Stream size = %d too small. Should be at least = %d",  // 312
    u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",  // 313
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",  // 314
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",  // 315
    u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",  // 316
    u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",  // 317
    u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",  // 318
    u"Cannot read from stream. ReadSize = %d",  // 319
    u"Nil pointer occured",  // 320
    u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",  // 321
    u"Dataset not in edit or insert mode",  // 322
    u"Invalid record size = 0",  // 323
    u"Error inserting record: ",  // 324
    u"Error editing record: ",  // 325
    u"Error updating record: ",  // 326
    u"Error deleting record: ",  // 327
    u"Error writing to stream",  // 328
    u"Error creating table - no fields were specified",  // 329
    u"Cannot retreive record",  // 330
    u"Table not found, table name = %s",  // 331
    u"Dataset is not in insert or edit mode",  // 332
    u"Dataset is not opened",  // 333
    u"Dataset is in read only mode",  // 334
    u"Error adding record, table name = %s, InMemory = %s, Temporary = %s",  // 335
    u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",  // 336
    u"Invalid field link: table name = %s, FieldNo = %d",  // 337
    u"Cannot find field %s",  // 338
    u"Cannot find field %s in table %s",  // 339
    u"Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = %s\r\nInMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s",  // 340
    u"Cannot access index field '%s'",  // 341
    u"Circular datalinks are not allowed",  // 342
    u"Table '%s' already exists",  // 343
    u"Record does not exist, ID = %d, %d. Probably it was deleted by other sessions or by the transaction Rollback.",  // 344
    u"Field index out of range",  // 345
    u"No index currently active",  // 346
    u"Error - different lists length. L1 = %d, L2 = %d",  // 347
    u"Invalid field number - FieldNo = %d, FieldCount = %d",  // 348
    u"Invalid item number - ItemNo = %d, ItemCount = %d",  // 349
    u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",  // 350
    u"Invalid item count - ItemCount = %d",  // 351
    u"Invalid PageNo = %d - system page. TotalPageCount = %d, PagePerExt = %d, PagePerPFSPage = %d",  // 352
    u"Error - page is already deleted. PageNo = %d",  // 353
    u"Invalid record No = %d",  // 354
    u"Duplicate field name %s",  // 355
    u"BLOB block size should be > 0 for field %s",  // 356
    u"Stream block size = 0 is not allowed",  // 357
    u"Field name expected, but '%s' found at line %d, column %d",  // 358
    u"Unexpected token '%s' found at line %d, column %d",  // 359
    u"Invalid bit no = %d, number of bits = %d",  // 360
    u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'",  // 361
    u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",  // 362
    u"Empty field list, item count = %d",  // 363
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",  // 364
    u"Cannot find index by ID = %d",  // 365
    u"Cannot find index %s",  // 366
    u"No fields were specified while setting projection",  // 367
    u"Error deleting record - cannot remove page. TableName = '%s', RecordID.PageNo = %d, PageNo = %d, DataSize = %d, DiskRecordBufferSize = %d",  // 368
    u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = %d, TableName = '%s', PageNo = %d",  // 369
    u"Error - invalid page type = %d, table name = '%s', pageNo = %d",  // 370
    u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",  // 371
    u"Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, SessionID = %d",  // 372
    u"Error - invalid page record count. TableName = '%s', PageRecordCount = %d, RecordsPerPage = %d",  // 373
    u"Error adding record to page. TableName = '%s', PageNo = %d",  // 374
    u"Error loading record - record is deleted. TableName = '%s', PageNo = %d, PageItemNo = %d",  // 375
    u"Error loading record from disk. TableName = '%s', Offset = %d, Size = %d, PageNo = %d, NextPageNo = %d",  // 376
    u"Error calculating records per page. RecordsPerPage = %d, DiskRecordBufferSize = %d, PageDataSize = %d",  // 377
    u"Error loading record. TableName = %s, SessionID = %d, PageNo = %d, ItemNo = %d",  // 378
    u"Error - invalid field data size. FieldName = %s, BaseFieldType = %d, AdvancedFieldType = %d, MemoryDataSize = %d, DiskDataSize = %d",  // 379
    u"Error - invalid page offset = %d, page size = %d",  // 380
    u"Invalid PageNo = %d, Count = %d",  // 381
    u"Invalid PageNo = %d",  // 382
    u"Invalid PageNo = %d, TotalPageCount = %d",  // 383
    u"Error setting Key, invalid index = %d. Index should be >= 0 and < %d",  // 384
    u"Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d",  // 385
    u"Error opening database file '%s', invalid encryption key",  // 386
    u"Error - unknown crypto mode = %d",  // 387
    u"Error - unknown crypto algorithm = %d",  // 388
    u"Error - cannot open internal file, type = %d, pageNo = %d",  // 389
    u"Error - invalid session ID = %d",  // 390
    u"Error loading system directory, files count - %d, PageNo = %d",  // 391
    u"Error locking Tables in database '%s'",  // 392
    u"Error unlocking Tables in database '%s'",  // 393
    u"Error locking FreeSpaceManager in database '%s'",  // 394
    u"Error unlocking FreeSpaceManager in database '%s'",  // 395
    u"Error - table '%s' is not opened in exclusive mode",  // 396
    u"Error - cannot set RecNo = %d, TableName = '%s'",  // 397
    u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, SessionID = %d, PageNo = %d, PageItemNo = %d",  // 398
    u"Error deleting record - cannot delete blob item. TableName = '%s', FieldName = '%s', PageNo = %d, PageItemNo = %d, ItemCount = %d",  // 399
    u"Database is not opened",  // 400
    u"Cannot retieve record #%d, operation aborted. %d records were successfully copied\r\n",  // 401
    u"Cannot retrieve first record",  // 402
    u"Operation aborted",  // 403
    u"Error - table '%s' is already opened in exclusive mode",  // 404
    u"Error - table '%s' is in use",  // 405
    u"Table '%s' does not exist in the database file '%s'",  // 406
    u"Table '%s' does not exist",  // 407
    u"Cannot close database file '%s' due to error: %s",  // 408
    u"Cannot get table names list from database file %s due to error: '%s'",  // 409
    u"Cannot create database file '%s' due to error: %s",  // 410
    u"Cannot open database file '%s' due to error: %s",  // 411
    u"Database '%s' is not opened in exclusive mode",  // 412
    u"Operation can be performed only on disk database",  // 413
    u"Cannot compact database file '%s', repair database is recommended. Error log: %s",  // 414
    u"Database file '%s' does not exists",  // 415
    u"Error during table repairing. Cannot get records from last, table: ",  // 416
    u"Error - repair table failed. Cannot create new table: ",  // 417
    u"Invalid batch move parameters",  // 418
    u"Invalid batch move commit count",  // 419
    u"Invalid batch move - destination table should have active index for this mode",  // 420
    u"Batch move aborted due to key violation in destination table. Error message: ",  // 421
    u"Batch move aborted due to problem with fields trimming in destination table",  // 422
    u"Error - cannot create cursor",  // 423
    u"Error - operation is not supported",  // 424
    u"Error parsing subquery - no argumnet passed",  // 425
    u"Cannot connect session, maximum number of connections exceeded. MaxSessionCount = %d",  // 426
    u"Cannot perform this operation inside a transaction",  // 427
    u"Cannot start transaction. Only disk databases are allowed for this",  // 428
    u"Commit operation failed - rollback called. Some of modified tables are locked by other sessions",  // 429
    u"Transaction is not started in database '%s'",  // 430
    u"Transaction already started in database '%s'",  // 431
    u"BLOB value format expected, but '%s' found at line %d, column %d",  // 432
    u"Const BLOB value as quoted string expected, but '%s' found at line %d, column %d",  // 433
    u"Error - cannot convert BLOB value \"%s\", format = %d",  // 434
    u"Error - no children in expression node",  // 435
    u"INTO clause should be before FROM, line %d, column %d",  // 436
    u"Sorting error in TKVTRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d",  // 437
    u"Error adding record to record map - duplicate record ID = %d %d",  // 438
    u"Invalid database file %s - Kuvetra signature not found",  // 439
    u"Invalid parameter DatabaseFileName = %s, FDatabaseFile.FileName = %s",  // 440
    u"'NOT' keyword expected, but '%s' found at line %d, column %d",  // 441
    u"'EXISTS' keyword expected, but '%s' found at line %d, column %d",  // 442
    u"Field %s is not a wide memo field",  // 443
    u"Error - SQL processor is switched off by compiler directives",  // 444
    u"Error during table repairing. Cannot insert recird, field :",  // 445
    u"Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = ",  // 446
    u"Error during table repairing. Cannot get records from first, table: ",  // 447
    u"Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid number of columns in referenced table '%s'",  // 448
    u"Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'",  // 449
    u"Error checking constraint foreign key '%s' in table '%s' - cannot open referenced table due to error: %s",  // 450
    u"Error checking constraint foreign key '%s' in table '%s' - invalid column specification, column index = %d, column object id = %d",  // 451
    u"Error checking constraint foreign key '%s' in table '%s' - invalid match type = %d",  // 452
    u"Constraint foreign key '%s' violated in table '%s'",  // 453
    u"Error - no columns specified in foreign key definition, key name = %s, reference table name = %s",  // 454
    u"Cannot find foreign key '%s'",  // 455
    u"Cannot create foreign key '%s' - column '%s' does not exist in table '%s'",  // 456
    u"Invalid index count = %d",  // 457
    u"Error - invalid crypto parameters for the backup file",  // 458
    u"Error - backup file does not exists",  // 459
    u"Error - invalid backup file",  // 460
    u"Error - database is in read only mode",  // 461
    u"Error - database file '%s' does not exists",  // 462
    u"Error - INSERT from SELECT failed, table name = %s, error log: %s",  // 463
    u"Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in table '%s'",  // 464
    u"Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'",  // 465
    u"Invalid foreign key '%s' definition in table '%s' - types of foreign key field '%s' and primary key field '%s' of the referenced table '%s' mismatches",  // 466
    u"Invalid foreign key '%s' definition in table '%s' - primary key field '%s' does not exist in referenced table '%s'",  // 467
    u"Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist",  // 468
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has primary key that does not correspond foreign key by number of fields",  // 469
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has no primary key",  // 470
    u"Cannot create table '%s'. No fields defined in index '%s'",  // 471
    u"Cannot create table '%s'. Unnamed fields are not allowed",  // 472
    u"Cannot create table '%s'. Unnamed indexes are not allowed",  // 473
    u"Cannot create table '%s'. No fields were defined",  // 474
    u"Cannot create table '%s'. Duplicate constraint name '%s'",  // 475
    u"Cannot create table '%s'. Duplicate field name '%s'",  // 476
    u"Cannot create table '%s'. Duplicate index name '%s'",  // 477
    u"Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not allowed",  // 478
    u"Foreign keys are not supported in temporary tables",  // 479
    u"Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s",  // 480
    u"Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n",  // 481
    u"Cannot create foreign key '%s' in table '%s' - constraint with such name already exists",  // 482
    u"Invalid foreign key tempoaray name = %s",  // 483
    u"Unknown error",  // 484
    u"Error - empty field display name, table name = %s, field name = %s, field no = %d",  // 485
    u"Constraint name expected, but '%s' found at line %d, column %d",  // 486
    u"Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists",  // 487
    u"Cannot rename table '%s' to '%s' - table with such name already exists",  // 488
    u"Cannot rename field '%s' in table '%s' - index '%s' includes this field",  // 489
    u"Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field",  // 490
    u"Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) referencing this table exists",  // 491
    u"Error - constraint '%s' does not exist in table '%s'",  // 492
    u"Cannot delete table '%s' - foreign key constraint(s) violated",  // 493
    u"Cannot delete record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated",  // 494
    u"Cannot update record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated",  // 495
    u"Unknown table",  // 496
    u"Insert record is blocked by database event",  // 497
    u"Update record is blocked by database event",  // 498
    u"Delete record is blocked by database event",  // 499
    u"Execute SQL script is blocked by database event",  // 500
    u"Cannot open database '%s'",  // 501
    u"Cannot perform this operation on a closed dataset",  // 502
    u"No index for fields '%s'",  // 503
    u"List index out of bounds (%d)",  // 504
    u"Error - database '%s' needs recovery, open it once",  // 505
    u"Cannot perform this operation on an empty dataset",  // 506
    u"Record not found",  // 507
    u"Field '%s' cannot be modified",  // 508
    u"Parameter '%s' not found",  // 509
    // The program's flight and firmware files.
    u"Error - flight record field '%s' holds %s, which the flight database cannot store",  // 510
    u"Error - a firmware image of %d words cannot be written, a firmware file holds 1 to 65536 words",  // 511
    u"Error - '%s' is not the service table name of a model",  // 512
    u"Error - output file '%s' is the database file itself",  // 513
};

// Answers whether text exactly equals one of the table's templates. The comparison is by UTF-16
// code units, with no case folding and no trimming. It matches the raw template with its
// placeholders, not a formatted message: u"Index '%s' not found" matches entry 19, while u"Index
// 'PK' not found" matches nothing and gives false. A text that differs only in case or in a
// trailing space also gives false. Each call scans the table in order from entry 0, so a miss
// compares against every entry. Nothing here allocates.
bool is_message_text(std::u16string_view text) noexcept {
  // std::find stops at the first equal entry and returns end() when none matches, so comparing its
  // result with end() gives the answer. Only presence is reported, never a position. For a
  // duplicated text such as u"Field '%s' not found", which sits at both 62 and 80, the scan stops
  // at 62 and returns true, so a caller cannot learn from this call which position the text came
  // from.
  return std::find(kMessageTable.begin(), kMessageTable.end(), text) != kMessageTable.end();
}

}  // namespace kvt
