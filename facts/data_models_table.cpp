// The table of storage technologies: names, families and the module and code patterns of each
// language, in the fixed order of the table.
#include "facts/data_models.hpp"

namespace vintrel_facts::data_models {

namespace {

// Short names for the rows below, one for each Lang. Some stand for several file types: Jvm covers
// Java, Kotlin, Scala and Groovy, and Net covers C#, F# and Visual Basic, so a pattern under them
// has to fit the import syntax of each, as the shared template does.
constexpr Lang Js = Lang::Js, Py = Lang::Python, Jvm = Lang::Jvm, Net = Lang::DotNet, Go = Lang::Go, Rs = Lang::Rust,
               Php = Lang::Php, Rb = Lang::Ruby, Swift = Lang::Swift, Dart = Lang::Dart, Ex = Lang::Elixir,
               Tf = Lang::Terraform, Yaml = Lang::Yaml, Vtl = Lang::Vtl;
// Family::Api has no short name because no row of this table belongs to it.
constexpr Family Store = Family::Store, Cache = Family::Cache, Message = Family::Message, Device = Family::Device;

// The text is a regular expression, so dots in package names are escaped, and alternatives need no
// outer group because the import template supplies one. It is kept as a view: pass a string
// literal, which lives as long as the program, and not a temporary string. The raw literals use
// the delimiter re because a pattern may itself contain a parenthesis followed by a quote, which
// would end a plain raw string early.
TechPattern M(Lang l, std::string_view t) { return {PatternKind::Module, l, t}; }
// Nothing is wrapped around this text, so it has to bring its own anchors: \b before a word, or ^
// for the start of a line. Matching is case-sensitive. A code pattern from which no literal can be
// drawn switches off the literal test for its whole language, so every text of that language then
// goes to the set.
TechPattern C(Lang l, std::string_view t) { return {PatternKind::Code, l, t}; }

// The document and key-value stores.
std::vector<Technology> document_stores() {
  // A technology may have several patterns for one language; they share its index and yield a
  // single result at the lowest line. Code patterns cover uses that an import does not reveal,
  // such as .client("dynamodb"), where the service is named only in the call, and the Terraform,
  // YAML and VTL forms, which have no import syntax. The name @aws-sdk/client-dynamodb-streams
  // needs its own alternative because the Js template lets only a slash or a quote follow a name.
  // Mongoose is a row of its own, so importing it alone does not report MongoDB.
  return {
      {"DynamoDB",
       Store,
       {M(Js, R"re(@aws-sdk/(?:client|lib|util)-dynamodb|@aws-sdk/client-dynamodb-streams|aws-sdk/clients/dynamodb)re"),
        M(Js, R"re((?:aws-cdk-lib|@aws-cdk)/aws-dynamodb|@aws-appsync/utils/dynamodb)re"),
        M(Js, R"re(dynamoose|electrodb|dynamodb-toolbox|@aws/dynamodb-data-mapper)re"),
        M(Py, R"re(pynamodb|aws_cdk\.aws_dynamodb)re"),
        M(Jvm,
          R"re(software\.amazon\.(?:awssdk\.(?:services|enhanced)|awscdk\.services)\.dynamodb|com\.amazonaws\.services\.dynamodbv2)re"),
        M(Net, R"re(Amazon\.DynamoDBv2|Amazon\.CDK\.AWS\.DynamoDB)re"),
        M(Go, R"re(github\.com/aws/aws-sdk-go(?:-v2)?/(?:service|feature)/dynamodb|github\.com/guregu/dynamo)re"),
        M(Rs, R"re(aws_sdk_dynamodb)re"), M(Php, R"re(Aws\\DynamoDb)re"), M(Rb, R"re(aws-sdk-dynamodb)re"),
        C(Js, R"re(\bnew[ \t]+(?:AWS\.)?DynamoDB(?:\.DocumentClient)?[ \t]*\(|\baws_dynamodb\b)re"),
        C(Py, R"re(\.(?:client|resource)\(\s*["']dynamodb["']|\baws_dynamodb\b)re"),
        C(Tf, R"re(^[ \t]*resource[ \t]+"aws_dynamodb_table")re"),
        C(Yaml, R"re(\bAWS::DynamoDB::|\bAWS::Serverless::SimpleTable\b)re"),
        C(Vtl,
          R"re("operation"\s*:\s*"(?:GetItem|PutItem|UpdateItem|DeleteItem|Query|Scan|BatchGetItem|TransactWriteItems)")re")}},
      {"MongoDB",
       Store,
       {M(Js, R"re(mongodb)re"), M(Py, R"re(pymongo|motor)re"),
        M(Jvm, R"re(com\.mongodb|org\.mongodb|org\.springframework\.data\.mongodb)re"),
        M(Net, R"re(MongoDB\.Driver|MongoDB\.Bson)re"), M(Go, R"re(go\.mongodb\.org/mongo-driver(?:/v2)?)re"),
        M(Rs, R"re(mongodb)re"), M(Php, R"re(MongoDB)re"), M(Rb, R"re(mongo|mongoid)re"), M(Ex, R"re(Mongo)re")}},
      {"Mongoose", Store, {M(Js, R"re(mongoose)re")}},
  };
}

// The SQL databases, reached through their drivers or a standard interface.
std::vector<Technology> sql_drivers() {
  // One file can hit several rows. A Go file that imports "database/sql" and _ "github.com/lib/pq"
  // reports both SQL (database/sql) and PostgreSQL, since the Go template accepts an alias or
  // underscore before the path. In PHP, new PDO("pgsql:...") matches the PostgreSQL and the PDO
  // code patterns on the same line, and PostgreSQL is listed first because its row comes earlier.
  // The specific databases therefore stand before the general interfaces, and moving a row changes
  // the order of such ties.
  return {
      {"PostgreSQL",
       Store,
       {M(Js, R"re(pg|postgres|pg-promise|pg-pool|@neondatabase/serverless|@vercel/postgres|slonik)re"),
        M(Py, R"re(psycopg2?|psycopg_pool|asyncpg|pg8000)re"), M(Jvm, R"re(org\.postgresql)re"),
        M(Net, R"re(Npgsql)re"), M(Go, R"re(github\.com/lib/pq|github\.com/jackc/pgx(?:/v[45])?)re"),
        M(Rs, R"re(tokio_postgres|postgres)re"), M(Rb, R"re(pg)re"), M(Ex, R"re(Postgrex)re"),
        C(Php, R"re(\bpg_connect\s*\(|\bnew[ \t]+\\?PDO\s*\(\s*["']pgsql:)re")}},
      {"MySQL",
       Store,
       {M(Js, R"re(mysql2?|mariadb|@planetscale/database)re"),
        M(Py, R"re(MySQLdb|pymysql|aiomysql|mysql\.connector)re"), M(Jvm, R"re(com\.mysql)re"),
        M(Net, R"re(MySql\.Data|MySqlConnector)re"), M(Go, R"re(github\.com/go-sql-driver/mysql)re"),
        M(Rs, R"re(mysql|mysql_async)re"), M(Rb, R"re(mysql2)re"),
        C(Php, R"re(\bmysqli_connect\s*\(|\bnew[ \t]+\\?mysqli\s*\(|\bnew[ \t]+\\?PDO\s*\(\s*["']mysql:)re")}},
      {"SQLite",
       Store,
       {M(Js, R"re(better-sqlite3|sqlite3?|sql\.js|expo-sqlite|node:sqlite|bun:sqlite|@libsql/client)re"),
        M(Js, R"re(react-native-sqlite-storage|react-native-quick-sqlite|@op-engineering/op-sqlite)re"),
        M(Py, R"re(sqlite3|aiosqlite)re"), M(Jvm, R"re(android\.database\.sqlite|org\.sqlite)re"),
        M(Net, R"re(Microsoft\.Data\.Sqlite|System\.Data\.SQLite)re"),
        M(Go, R"re(github\.com/mattn/go-sqlite3|modernc\.org/sqlite)re"), M(Rs, R"re(rusqlite)re"),
        M(Rb, R"re(sqlite3)re"), M(Swift, R"re(GRDB|SQLite3?)re"), M(Dart, R"re(sqflite|sqlite3)re"),
        C(Php, R"re(\bnew[ \t]+\\?SQLite3\s*\(|\bnew[ \t]+\\?PDO\s*\(\s*["']sqlite:)re")}},
      {"SQL Server",
       Store,
       {M(Js, R"re(mssql|tedious)re"), M(Py, R"re(pymssql)re"), M(Jvm, R"re(com\.microsoft\.sqlserver)re"),
        M(Net, R"re(Microsoft\.Data\.SqlClient|System\.Data\.SqlClient)re"),
        M(Go, R"re(github\.com/(?:denisenkom|microsoft)/go-mssqldb)re"), M(Rs, R"re(tiberius)re"),
        C(Php, R"re(\bsqlsrv_connect\s*\(|\bnew[ \t]+\\?PDO\s*\(\s*["']sqlsrv:)re")}},
      {"Oracle",
       Store,
       {M(Js, R"re(oracledb)re"), M(Py, R"re(cx_Oracle|oracledb)re"), M(Jvm, R"re(oracle\.jdbc)re"),
        M(Net, R"re(Oracle\.ManagedDataAccess|Oracle\.EntityFrameworkCore)re"),
        M(Go, R"re(github\.com/godror/godror|github\.com/sijms/go-ora(?:/v2)?)re"), M(Rs, R"re(oracle)re"),
        C(Php, R"re(\boci_connect\s*\()re")}},
      {"JDBC", Store, {M(Jvm, R"re(java\.sql|javax\.sql)re"), C(Jvm, R"re(\bDriverManager\.getConnection\s*\()re")}},
      {"ODBC",
       Store,
       {M(Js, R"re(odbc)re"), M(Py, R"re(pyodbc)re"), M(Net, R"re(System\.Data\.Odbc)re"),
        M(Go, R"re(github\.com/alexbrainman/odbc)re"), M(Rs, R"re(odbc_api)re"), C(Php, R"re(\bodbc_connect\s*\()re")}},
      {"SQL (database/sql)", Store, {M(Go, R"re(database/sql)re")}},
      {"PDO", Store, {M(Php, R"re(PDO)re"), C(Php, R"re(\bnew[ \t]+\\?PDO\s*\()re")}},
  };
}

// The object mappers and query builders, with the hosted databases reached through their own
// clients.
std::vector<Technology> mappers() {
  // Prisma and Convex clients can be generated into the project and imported by relative path, so
  // their patterns allow any folders before the known ending: "../../generated/prisma/client"
  // matches, with the last segment taken by the template. Ruby models often need no require, so
  // ActiveRecord also looks for a class line such as class User < ApplicationRecord. The sqlx row
  // serves a Go package and a Rust crate of the same name. SQLDelight and Room are marked Device
  // although they stand among server-side mappers, because the family belongs to the row and not
  // to the group.
  return {
      {"Prisma",
       Store,
       {M(Js, R"re(@prisma/client|(?:[^"'`\n]*/)?generated/prisma(?:-client)?)re"), M(Py, R"re(prisma)re")}},
      {"TypeORM", Store, {M(Js, R"re(typeorm|@nestjs/typeorm)re")}},
      {"Sequelize", Store, {M(Js, R"re(sequelize|sequelize-typescript|@nestjs/sequelize)re")}},
      {"Drizzle", Store, {M(Js, R"re(drizzle-orm)re")}},
      {"Knex", Store, {M(Js, R"re(knex)re")}},
      {"Kysely", Store, {M(Js, R"re(kysely)re")}},
      {"MikroORM", Store, {M(Js, R"re(@mikro-orm/[\w-]+)re")}},
      {"Supabase",
       Store,
       {M(Js, R"re(@supabase/supabase-js|@supabase/ssr|@supabase/postgrest-js)re"), M(Py, R"re(supabase)re"),
        M(Jvm, R"re(io\.github\.jan\.supabase)re"), M(Swift, R"re(Supabase)re"),
        M(Dart, R"re(supabase_flutter|supabase)re")}},
      {"Convex", Store, {M(Js, R"re(convex|(?:[^"'`\n]*/)?_generated/(?:server|api|dataModel))re")}},
      {"Amplify Data",
       Store,
       {M(Js, R"re(aws-amplify/(?:data|api|datastore)|@aws-amplify/(?:backend|datastore))re"),
        M(Swift, R"re(Amplify)re"), M(Dart, R"re(amplify_api|amplify_datastore)re")}},
      {"SQLAlchemy", Store, {M(Py, R"re(sqlalchemy|flask_sqlalchemy|sqlmodel)re")}},
      {"Django ORM", Store, {M(Py, R"re(django\.db)re")}},
      {"Peewee", Store, {M(Py, R"re(peewee|playhouse)re")}},
      {"Tortoise ORM", Store, {M(Py, R"re(tortoise)re")}},
      {"Eloquent", Store, {M(Php, R"re(Illuminate\\Database)re")}},
      {"Doctrine", Store, {M(Php, R"re(Doctrine\\(?:ORM|DBAL|ODM))re")}},
      {"EF Core", Store, {M(Net, R"re(Microsoft\.EntityFrameworkCore)re")}},
      {"Entity Framework", Store, {M(Net, R"re(System\.Data\.Entity)re")}},
      {"Dapper", Store, {M(Net, R"re(Dapper)re")}},
      {"NHibernate", Store, {M(Net, R"re(NHibernate|FluentNHibernate)re")}},
      {"JPA / Hibernate", Store, {M(Jvm, R"re(javax\.persistence|jakarta\.persistence|org\.hibernate)re")}},
      {"Spring Data", Store, {M(Jvm, R"re(org\.springframework\.data\.(?:jpa|jdbc|repository|r2dbc|domain))re")}},
      {"MyBatis", Store, {M(Jvm, R"re(org\.apache\.ibatis|org\.mybatis)re")}},
      {"jOOQ", Store, {M(Jvm, R"re(org\.jooq)re")}},
      {"Exposed", Store, {M(Jvm, R"re(org\.jetbrains\.exposed)re")}},
      {"Slick", Store, {M(Jvm, R"re(slick\.(?:jdbc|driver|lifted))re")}},
      {"SQLDelight", Device, {M(Jvm, R"re(app\.cash\.sqldelight|com\.squareup\.sqldelight)re")}},
      {"Room", Device, {M(Jvm, R"re(androidx\.room)re")}},
      {"GORM", Store, {M(Go, R"re(gorm\.io/gorm|github\.com/jinzhu/gorm)re")}},
      {"Ent", Store, {M(Go, R"re(entgo\.io/ent)re")}},
      {"Bun", Store, {M(Go, R"re(github\.com/uptrace/bun)re")}},
      {"sqlx", Store, {M(Go, R"re(github\.com/jmoiron/sqlx)re"), M(Rs, R"re(sqlx)re")}},
      {"Diesel", Store, {M(Rs, R"re(diesel)re")}},
      {"SeaORM", Store, {M(Rs, R"re(sea_orm)re")}},
      {"ActiveRecord",
       Store,
       {M(Rb, R"re(active_record|activerecord)re"), C(Rb, R"re(<[ \t]*(?:ActiveRecord::Base|ApplicationRecord)\b)re")}},
      {"Sequel", Store, {M(Rb, R"re(sequel)re"), C(Rb, R"re(\bSequel\.connect\b)re")}},
      {"Ecto", Store, {M(Ex, R"re(Ecto)re")}},
  };
}

// The caches.
std::vector<Technology> caches() {
  // The PHP classes Redis and Memcached can be created without a use line, so code patterns look
  // for the new expression; Memcached? makes the final d optional and accepts both class names.
  // The Go pattern for Redis covers go-redis/redis as well as redis/go-redis, and a version such
  // as /v9 is taken by the tail of the Go template. The family is fixed per technology: Redis is
  // reported as a cache even where a program uses it as a queue or a database.
  return {
      {"Redis",
       Cache,
       {M(Js, R"re(redis|ioredis|@redis/client|@upstash/redis)re"), M(Py, R"re(redis|aioredis)re"),
        M(Jvm, R"re(redis\.clients\.jedis|io\.lettuce|org\.redisson)re"), M(Net, R"re(StackExchange\.Redis)re"),
        M(Go, R"re(github\.com/(?:go-redis|redis)/(?:go-)?redis|github\.com/gomodule/redigo)re"), M(Rs, R"re(redis)re"),
        M(Rb, R"re(redis)re"), M(Php, R"re(Predis|Illuminate\\Support\\Facades\\Redis)re"),
        C(Rb, R"re(\bRedis\.new\b)re"), C(Php, R"re(\bnew[ \t]+\\?Redis\s*\()re")}},
      {"Memcached",
       Cache,
       {M(Js, R"re(memcached|memjs)re"), M(Py, R"re(pymemcache|pylibmc|memcache)re"),
        M(Jvm, R"re(net\.spy\.memcached|net\.rubyeye\.xmemcached)re"), M(Net, R"re(Enyim\.Caching)re"),
        M(Go, R"re(github\.com/bradfitz/gomemcache/memcache)re"), M(Rs, R"re(memcache)re"), M(Rb, R"re(dalli)re"),
        C(Php, R"re(\bnew[ \t]+\\?Memcached?\s*\()re")}},
  };
}

// The search engines.
std::vector<Technology> search_engines() {
  // Python names that extend another with an underscore must be listed separately. In import
  // elasticsearch_dsl, the name elasticsearch cannot match because \b finds no boundary before the
  // underscore. The .NET template is just as strict: after Nest it wants a dotted tail, a
  // semicolon or the end of the line, so using Nest; matches and using Nestor; does not. The
  // optional /v\d+ in the Go paths accepts later major versions without a change here.
  return {
      {"Elasticsearch",
       Store,
       {M(Js, R"re(@elastic/elasticsearch|elasticsearch)re"), M(Py, R"re(elasticsearch|elasticsearch_dsl)re"),
        M(Jvm, R"re(org\.elasticsearch|co\.elastic\.clients)re"),
        M(Net, R"re(Elasticsearch\.Net|Nest|Elastic\.Clients\.Elasticsearch)re"),
        M(Go, R"re(github\.com/elastic/go-elasticsearch(?:/v\d+)?|github\.com/olivere/elastic(?:/v\d+)?)re"),
        M(Rs, R"re(elasticsearch)re"), M(Php, R"re(Elasticsearch|Elastic\\Elasticsearch)re"),
        M(Rb, R"re(elasticsearch)re")}},
      {"OpenSearch",
       Store,
       {M(Js, R"re(@opensearch-project/opensearch)re"), M(Py, R"re(opensearchpy)re"), M(Jvm, R"re(org\.opensearch)re"),
        M(Net, R"re(OpenSearch\.Client|OpenSearch\.Net)re"),
        M(Go, R"re(github\.com/opensearch-project/opensearch-go(?:/v\d+)?)re"), M(Rs, R"re(opensearch)re"),
        M(Php, R"re(OpenSearch)re"), M(Rb, R"re(opensearch)re")}},
  };
}

// The document, wide-column and graph databases of clouds and servers.
std::vector<Technology> nosql_databases() {
  // Firestore and the Realtime Database are told apart by the subpath, so an import of plain
  // "firebase-admin" reports neither. In Python both can be taken from the firebase_admin package,
  // where the module name does not say which one is meant; the code patterns therefore look for
  // firestore.client( and for from firebase_admin import db. In the Rust entries the template
  // demands :: after the crate, so neo4rs::Graph matches while a mere mention of neo4rs does not.
  // The scylla crate is reported as Cassandra.
  return {
      {"Firestore",
       Store,
       {M(Js,
          R"re(firebase/firestore|@firebase/firestore|firebase-admin/firestore|@google-cloud/firestore|@react-native-firebase/firestore)re"),
        M(Py, R"re(google\.cloud\.firestore(?:_v1)?)re"),
        M(Jvm, R"re(com\.google\.cloud\.firestore|com\.google\.firebase\.firestore)re"),
        M(Net, R"re(Google\.Cloud\.Firestore)re"), M(Go, R"re(cloud\.google\.com/go/firestore)re"),
        M(Swift, R"re(FirebaseFirestore(?:Swift)?)re"), M(Dart, R"re(cloud_firestore)re"),
        C(Py, R"re(\bfirestore\.client\s*\()re")}},
      {"Firebase Realtime Database",
       Store,
       {M(Js, R"re(firebase/database|@firebase/database|firebase-admin/database|@react-native-firebase/database)re"),
        M(Jvm, R"re(com\.google\.firebase\.database)re"), M(Swift, R"re(FirebaseDatabase)re"),
        M(Dart, R"re(firebase_database)re"),
        C(Py, R"re(\bfirebase_admin\s*\.\s*db\b|^[ \t]*from[ \t]+firebase_admin[ \t]+import[ \t]+db\b)re")}},
      {"Cassandra",
       Store,
       {M(Js, R"re(cassandra-driver)re"), M(Py, R"re(cassandra)re"), M(Jvm, R"re(com\.datastax\.(?:driver|oss))re"),
        M(Net, R"re(Cassandra)re"), M(Go, R"re(github\.com/gocql/gocql)re"), M(Rs, R"re(scylla|cassandra_cpp)re"),
        M(Rb, R"re(cassandra)re")}},
      {"Cosmos DB",
       Store,
       {M(Js, R"re(@azure/cosmos)re"), M(Py, R"re(azure\.cosmos)re"),
        M(Jvm, R"re(com\.azure\.cosmos|com\.microsoft\.azure\.documentdb)re"),
        M(Net, R"re(Microsoft\.Azure\.Cosmos)re"), M(Go, R"re(github\.com/Azure/azure-sdk-for-go/sdk/data/azcosmos)re"),
        M(Rs, R"re(azure_data_cosmos)re")}},
      {"Neo4j",
       Store,
       {M(Js, R"re(neo4j-driver)re"), M(Py, R"re(neo4j|py2neo)re"), M(Jvm, R"re(org\.neo4j)re"),
        M(Net, R"re(Neo4j\.Driver)re"), M(Go, R"re(github\.com/neo4j/neo4j-go-driver(?:/v\d+)?)re"),
        M(Rs, R"re(neo4rs)re"), M(Rb, R"re(neo4j)re")}},
  };
}

// The message brokers and their serialisation.
std::vector<Technology> messaging() {
  // Kafka and Avro are separate rows of one family, so a producer that uses both yields two
  // results. The Ruby template wants the closing quote right after the name: require "kafka"
  // matches, but a subpath such as "kafka/consumer" would need an alternative of its own. The Go
  // entry lists sarama under two owners because the import path contains the owner and the
  // comparison is case-sensitive.
  return {
      {"Kafka",
       Message,
       {M(Js, R"re(kafkajs|node-rdkafka|@confluentinc/kafka-javascript)re"),
        M(Py, R"re(kafka|confluent_kafka|aiokafka|faust)re"),
        M(Jvm, R"re(org\.apache\.kafka|org\.springframework\.kafka)re"), M(Net, R"re(Confluent\.Kafka)re"),
        M(Go,
          R"re(github\.com/(?:segmentio/kafka-go|IBM/sarama|Shopify/sarama|confluentinc/confluent-kafka-go|twmb/franz-go))re"),
        M(Rs, R"re(rdkafka)re"), M(Rb, R"re(kafka|karafka)re")}},
      {"Avro",
       Message,
       {M(Js, R"re(avsc|avro-js)re"), M(Py, R"re(avro|fastavro)re"), M(Jvm, R"re(org\.apache\.avro)re"),
        M(Net, R"re(Avro|Apache\.Avro|Confluent\.SchemaRegistry\.Serdes\.Avro)re"),
        M(Go, R"re(github\.com/linkedin/goavro(?:/v2)?|github\.com/hamba/avro(?:/v2)?)re"),
        M(Rs, R"re(apache_avro|avro_rs)re")}},
  };
}

// The stores of devices and browsers.
std::vector<Technology> device_stores() {
  // IndexedDB is a browser global that needs no import, so a code pattern looks for
  // indexedDB.open( and for the IDBDatabase type. The Dart template expects a slash right after
  // the package name, which is why hive, hive_flutter and hive_ce are all listed: hive alone does
  // not match package:hive_flutter/. Couchbase is the one row here marked Store; its patterns
  // include server clients as well as the Swift library for devices.
  return {
      {"IndexedDB",
       Device,
       {M(Js, R"re(idb|idb-keyval|localforage)re"), C(Js, R"re(\bindexedDB\s*\.\s*open\s*\(|\bIDBDatabase\b)re")}},
      {"Dexie", Device, {M(Js, R"re(dexie|dexie-react-hooks)re")}},
      {"RxDB", Device, {M(Js, R"re(rxdb)re")}},
      {"PouchDB", Device, {M(Js, R"re(pouchdb|pouchdb-browser|pouchdb-node)re")}},
      {"Couchbase",
       Store,
       {M(Js, R"re(couchbase)re"), M(Py, R"re(couchbase)re"), M(Jvm, R"re(com\.couchbase)re"),
        M(Net, R"re(Couchbase)re"), M(Go, R"re(github\.com/couchbase/gocb(?:/v2)?)re"),
        M(Swift, R"re(CouchbaseLiteSwift)re"), M(Rb, R"re(couchbase)re")}},
      {"Realm",
       Device,
       {M(Js, R"re(realm|@realm/react)re"), M(Jvm, R"re(io\.realm)re"), M(Net, R"re(Realms)re"),
        M(Swift, R"re(RealmSwift)re")}},
      {"WatermelonDB", Device, {M(Js, R"re(@nozbe/watermelondb)re")}},
      {"AsyncStorage", Device, {M(Js, R"re(@react-native-async-storage/async-storage)re")}},
      {"MMKV",
       Device,
       {M(Js, R"re(react-native-mmkv)re"), M(Jvm, R"re(com\.tencent\.mmkv)re"), M(Swift, R"re(MMKV)re")}},
      {"Core Data", Device, {M(Swift, R"re(CoreData)re"), C(Swift, R"re(\bNSPersistentContainer\b)re")}},
      {"SwiftData", Device, {M(Swift, R"re(SwiftData)re")}},
      {"Drift", Device, {M(Dart, R"re(drift|moor)re")}},
      {"Hive", Device, {M(Dart, R"re(hive|hive_flutter|hive_ce)re")}},
      {"Isar", Device, {M(Dart, R"re(isar)re")}},
  };
}

// The SQL of the edge, the warehouses and the analytical engines.
std::vector<Technology> analytical_stores() {
  // Cloudflare D1 has no module pattern at all: it is recognised by the type name D1Database,
  // which code can use without importing a package. The BigQuery pattern for Terraform includes
  // the closing quote, so "google_bigquery_table" matches while a longer resource type such as
  // "google_bigquery_table_iam_member" does not. The hyphenated Js name @clickhouse/client-web is
  // covered by an optional ending, since the template would otherwise reject it.
  return {
      {"Cloudflare D1", Store, {C(Js, R"re(\bD1Database\b)re")}},
      {"ClickHouse",
       Store,
       {M(Js, R"re(@clickhouse/client(?:-web)?)re"), M(Py, R"re(clickhouse_driver|clickhouse_connect)re"),
        M(Jvm, R"re(com\.clickhouse|ru\.yandex\.clickhouse)re"),
        M(Net, R"re(ClickHouse\.Client|Octonica\.ClickHouseClient)re"),
        M(Go, R"re(github\.com/ClickHouse/clickhouse-go(?:/v2)?)re"), M(Rs, R"re(clickhouse)re")}},
      {"BigQuery",
       Store,
       {M(Js, R"re(@google-cloud/bigquery)re"), M(Py, R"re(google\.cloud\.bigquery)re"),
        M(Jvm, R"re(com\.google\.cloud\.bigquery)re"), M(Net, R"re(Google\.Cloud\.BigQuery\.V2)re"),
        M(Go, R"re(cloud\.google\.com/go/bigquery)re"), M(Rs, R"re(gcp_bigquery_client)re"),
        C(Tf, R"re(^[ \t]*resource[ \t]+"google_bigquery_(?:dataset|table)")re")}},
      {"Snowflake",
       Store,
       {M(Js, R"re(snowflake-sdk)re"), M(Py, R"re(snowflake\.connector|snowflake\.snowpark)re"),
        M(Jvm, R"re(net\.snowflake)re"), M(Net, R"re(Snowflake\.Data)re"),
        M(Go, R"re(github\.com/snowflakedb/gosnowflake)re")}},
      {"DuckDB",
       Store,
       {M(Js, R"re(duckdb|@duckdb/node-api|@duckdb/duckdb-wasm)re"), M(Py, R"re(duckdb)re"),
        M(Jvm, R"re(org\.duckdb)re"), M(Net, R"re(DuckDB\.NET\.Data)re"),
        M(Go, R"re(github\.com/marcboeker/go-duckdb|github\.com/duckdb/duckdb-go(?:/v\d+)?)re"),
        M(Rs, R"re(duckdb)re")}},
  };
}

// The vector databases.
std::vector<Technology> vector_stores() {
  // A row reports only in the languages it lists: Pinecone has no Jvm pattern, so a Java file that
  // imports its client shows nothing. The name qdrant_client appears once for Python and once for
  // Rust because each entry is wrapped in the import syntax of its own language. The Go path for
  // Pinecone has to end in the package folder, with an optional version before it, as in
  // go-pinecone/v3/pinecone.
  return {
      {"Pinecone",
       Store,
       {M(Js, R"re(@pinecone-database/pinecone)re"), M(Py, R"re(pinecone)re"),
        M(Go, R"re(github\.com/pinecone-io/go-pinecone(?:/v\d+)?/pinecone)re")}},
      {"Qdrant",
       Store,
       {M(Js, R"re(@qdrant/js-client-rest|@qdrant/qdrant-js)re"), M(Py, R"re(qdrant_client)re"),
        M(Jvm, R"re(io\.qdrant)re"), M(Net, R"re(Qdrant\.Client)re"),
        M(Go, R"re(github\.com/qdrant/go-client/qdrant)re"), M(Rs, R"re(qdrant_client)re")}},
  };
}

// The table: each group in turn.
std::vector<Technology> build() {
  // The position of a row in this vector is its identity for the detectors: DynamoDB gets 0,
  // MongoDB 1, Mongoose 2 and PostgreSQL 3.
  std::vector<Technology> table;
  // The group functions have the same signature, so their names form a list of function pointers.
  // Their order here decides which technology comes first when two are found on one line. The loop
  // keeps the vector returned by group() alive while its rows are moved out. A new group function
  // has no effect until it is added to this list.
  for (auto group : {document_stores, sql_drivers, mappers, caches, search_engines, nosql_databases, messaging,
                     device_stores, analytical_stores, vector_stores})
    for (auto& technology : group()) table.push_back(std::move(technology));
  return table;
}

}  // namespace

// The first call builds the table and later calls return the same object. C++ initialises a local
// static once even when threads arrive together, so callers need no lock. The reference stays
// valid for later use, which matters because detectors store row numbers and results carry views
// of the names. The table is const and must remain so: removing or reordering rows after a
// detector is built would make its stored numbers point at other technologies.
const std::vector<Technology>& technologies() {
  static const std::vector<Technology> table = build();
  return table;
}

}  // namespace vintrel_facts::data_models
